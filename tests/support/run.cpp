#include "support/run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment of this process, passed on to the children.
extern char** environ;
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>

namespace prodisk::test {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// One argument as the C runtime splits a command line: quoted when it holds blanks or quotes,
// with backslashes doubled where they come before a quote.
std::string quote_argument(const std::string& arg) {
  // An empty argument must take the quoted path, since unquoted it would vanish from the command
  // line. Backslashes alone need no quoting.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only in front of a quote: one backslash and a quote become three
    // backslashes and a quote, which the child reads back as the original pair. Before other
    // characters the run is copied unchanged.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows, so a trailing run is doubled; otherwise an argument ending in a
  // backslash would escape that quote and swallow the next argument.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A temporary file for the child's standard error, removed when its last handle is closed.
Handle temporary_error_file(SECURITY_ATTRIBUTES* inherit) {
  char folder[MAX_PATH];
  char name[MAX_PATH];
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "pde", 0, name) == 0) {
    throw std::runtime_error("no temporary file");
  }
  // GetTempFileNameA has already created the file to reserve its name, so it is opened again with
  // CREATE_ALWAYS. The inherit attributes let the child write through this handle.
  HANDLE file = CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // Failure is INVALID_HANDLE_VALUE, not null, so it has to be caught before the Handle takes
  // ownership.
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("no temporary file");
  return Handle(file);
}

// A cross build names its files by Unix paths without a drive; under wine they lie on the
// drive that holds this test program too.
fs::path on_build_drive(const fs::path& path) {
  // With the test program on Z:, "/build/prodisk" becomes "Z:/build/prodisk"; a path that already
  // names a drive is left alone.
  if (path.has_root_name()) return path;
  std::wstring self(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  return fs::path(self).root_name() / path;
}

// Text as a text-mode reader on Windows sees it: CR LF read back as "\n".
std::string without_carriage_returns(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // Only a CR directly before LF is dropped, so "a\r\r\n" becomes "a\r\n" and a lone CR
    // survives.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  return text;
}

// Sets environment variables for the children started while it lives, and puts back the old
// values when it goes.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::vector<std::string>& env) {
    set("PRODISK_STRICT", nullptr);
    // Applied after PRODISK_STRICT is removed, so a test can still set that variable itself. The
    // split is at the first '=', so a value may contain more of them.
    for (const std::string& setting : env) {
      size_t cut = setting.find('=');
      set(setting.substr(0, cut), cut == std::string::npos ? "" : setting.substr(cut + 1).c_str());
    }
  }
  ~ChildEnvironment() {
    // Undone in reverse because a name can be saved twice: the earliest entry holds the value from
    // before this object and must be written last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      SetEnvironmentVariableA(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

 private:
  void set(const std::string& name, const char* value) {
    std::string old(32767, '\0');
    DWORD length =
        GetEnvironmentVariableA(name.c_str(), old.data(), static_cast<DWORD>(old.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      // nullopt makes the destructor pass null, which deletes the variable instead of leaving it
      // empty.
      saved_.emplace_back(name, std::nullopt);
    } else {
      old.resize(length);
      saved_.emplace_back(name, old);
    }
    SetEnvironmentVariableA(name.c_str(), value);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// The child writes through text-mode streams, so its line ends arrive as CR LF; they are read
// back as "\n", as a text-mode reader on Windows would see them.
RunResult run_prodisk(const std::vector<std::string>& args, const fs::path& cwd,
                      const std::vector<std::string>& env) {
  static const fs::path binary = on_build_drive(PRODISK_BINARY);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe failed");
  Handle reader(read_end);
  Handle writer(write_end);
  // Both ends were created inheritable, but the child should receive only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  Handle error_file = temporary_error_file(&inherit);
  // CreateProcessA gets no environment block below, so the child inherits this process's variables
  // as they stand at that call.
  ChildEnvironment environment(env);

  std::string command_line = "prodisk";
  for (const auto& a : args) command_line += " " + quote_argument(a);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = error_file.get();
  PROCESS_INFORMATION process{};
  std::string folder = cwd.empty() ? std::string() : cwd.string();
  if (!CreateProcessA(binary.string().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    throw std::runtime_error("cannot start " + binary.string());
  }
  Handle child(process.hProcess);
  CloseHandle(process.hThread);
  // The parent's write end must be closed before reading, or the loop below would never see the
  // end of the pipe.
  writer.reset();

  std::string raw;
  std::array<char, 65536> buffer;
  DWORD n = 0;
  while (ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) &&
         n > 0) {
    raw.append(buffer.data(), n);
  }
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would never exit.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);

  std::string raw_err;
  // The inherited handle shares its file position with this one, so after the child's writes it
  // has to go back to the start.
  SetFilePointer(error_file.get(), 0, nullptr, FILE_BEGIN);
  while (
      ReadFile(error_file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) &&
      n > 0) {
    raw_err.append(buffer.data(), n);
  }

  RunResult result;
  result.exit_code = static_cast<int>(code);
  result.out = without_carriage_returns(raw);
  result.err = without_carriage_returns(raw_err);
  return result;
}

#else

RunResult run_prodisk(const std::vector<std::string>& args, const fs::path& cwd,
                      const std::vector<std::string>& env) {
  // Everything the child needs is made here: between fork and exec a child of a process with
  // several threads may only make calls that take no lock (another thread may have held the
  // allocator's when it forked), so the arguments and the environment are ready beforehand.
  std::string name = "prodisk";
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This process's environment without PRODISK_STRICT and without what `env` sets anew.
  auto name_of = [](std::string_view setting) { return setting.substr(0, setting.find('=')); };
  std::vector<std::string> settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name_here = name_of(*entry);
    bool replaced = name_here == "PRODISK_STRICT" ||
                    std::any_of(env.begin(), env.end(), [&](const std::string& setting) {
                      return name_of(setting) == name_here;
                    });
    if (!replaced) settings.emplace_back(*entry);
  }
  settings.insert(settings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const std::string folder = cwd.string();

  // Tests start commands from several threads at once: children started meanwhile by other
  // threads must not hold this pipe open.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
  // Standard error goes to a file, read once the child is gone: two pipes read one after the
  // other could fill and stall the child.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> err_file(std::tmpfile(), std::fclose);
  if (!err_file) throw std::runtime_error("tmpfile failed");
  const int err_fd = fileno(err_file.get());
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    execve(PRODISK_BINARY, argv.data(), envp.data());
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
  std::rewind(err_file.get());
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), err_file.get())) > 0) {
    result.err.append(buffer.data(), got);
  }
  return result;
}

#endif

int shell_exit_code(int status) {
#ifndef _WIN32
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  return status;
#endif
}

std::string banner() {
  return "prodisk v " PRODISK_VERSION " (c) 2026 prodisk developers\n";
}

// Cuts through the first newline without checking what the line says; text with no newline gives
// an empty string.
std::string without_banner(const std::string& out) {
  auto end = out.find('\n');
  return end == std::string::npos ? std::string() : out.substr(end + 1);
}

std::map<std::string, std::vector<uint8_t>> files_below(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::vector<uint8_t>> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Keys are relative to root with forward slashes on every platform, so expected maps can be
      // shared. Folders are not recorded, so an empty one leaves no trace.
      files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces existing content and does not create parent folders. Binary mode keeps "\n" as one byte
// on Windows.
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

// Turns "\n" into CR LF on Windows and leaves text unchanged elsewhere, for comparison with files
// that hold the platform's line ends.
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
    // create_directory returns false for a folder that already exists, so a name in use is never
    // shared; another number is drawn instead.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back first because a test may have made the folder read-only, which
  // would block removing its contents. The error_code overloads keep filesystem errors from
  // throwing out of the destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// The environment variable wins if it names an existing folder; otherwise the built-in path is
// tried. An empty path tells the caller that neither exists.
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
