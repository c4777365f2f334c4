#include "support/run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

namespace prodisk::test {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// One argument as the C runtime splits a command line: quoted when it holds blanks or quotes,
// with backslashes doubled where they come before a quote.
std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A cross build names its files by Unix paths without a drive; under wine they lie on the
// drive that holds this test program too.
fs::path on_build_drive(const fs::path& path) {
  if (path.has_root_name()) return path;
  std::wstring self(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  return fs::path(self).root_name() / path;
}

}  // namespace

// The child writes through a text-mode stdout, so its line ends arrive as CR LF; they are
// read back as "\n", as a text-mode reader on Windows would see them.
RunResult run_prodisk(const std::vector<std::string>& args, const fs::path& cwd) {
  static const fs::path binary = on_build_drive(PRODISK_BINARY);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe failed");
  Handle reader(read_end);
  Handle writer(write_end);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  std::string command_line = "prodisk";
  for (const auto& a : args) command_line += " " + quote_argument(a);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  std::string folder = cwd.empty() ? std::string() : cwd.string();
  if (!CreateProcessA(binary.string().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    throw std::runtime_error("cannot start " + binary.string());
  }
  Handle child(process.hProcess);
  CloseHandle(process.hThread);
  writer.reset();

  std::string raw;
  std::array<char, 65536> buffer;
  DWORD n = 0;
  while (ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) &&
         n > 0) {
    raw.append(buffer.data(), n);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);

  RunResult result;
  result.exit_code = static_cast<int>(code);
  result.out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    result.out.push_back(raw[i]);
  }
  return result;
}

#else

RunResult run_prodisk(const std::vector<std::string>& args, const fs::path& cwd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string name = "prodisk";
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(PRODISK_BINARY, argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  RunResult result;
  std::array<char, 65536> buffer;
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) {
    result.out.append(buffer.data(), static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

#endif

std::string banner() {
  return "prodisk v " PRODISK_VERSION " (c) 2026 prodisk developers\n";
}

std::string without_banner(const std::string& out) {
  auto end = out.find('\n');
  return end == std::string::npos ? std::string() : out.substr(end + 1);
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string read_text(const fs::path& path) {
  auto bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string host_text(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
#ifdef _WIN32
    if (c == '\n') result.push_back('\r');
#endif
    result.push_back(c);
  }
  return result;
}

std::string host_path(std::string_view path) {
  std::string result(path);
#ifdef _WIN32
  std::replace(result.begin(), result.end(), '/', '\\');
#endif
  return result;
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("prodisk-test-" + std::to_string(rd()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path shared_images_folder() {
  if (const char* env = std::getenv("PRODISK_SHARED_IMAGES")) {
    if (fs::is_directory(env)) return env;
  }
#ifdef _WIN32
  fs::path p = on_build_drive(PRODISK_SHARED_IMAGES);
#else
  fs::path p = PRODISK_SHARED_IMAGES;
#endif
  if (fs::is_directory(p)) return p;
  return {};
}

std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace prodisk::test
