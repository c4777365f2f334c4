// Any bytes as a volume, then a short run of changing commands on a copy in a scratch folder:
// adding files and folders, creating folders, renaming, moving, deleting, replacing. After
// every command the volume check, run on the image file loaded afresh, must not report a
// problem that it did not report before the command.
//
// Input layout: the whole 512-byte blocks are the image; the bytes after the last whole block
// (fewer than 512) choose the commands and their arguments.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace prodisk;

// Turns the bytes after the image into a stream of decisions. It never runs dry: past the end each
// draw is computed from its position, so the same input replays the same commands, and an image
// with no spare bytes still gets some.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned next() {
    // Past the end, position 7 gives 7 * 37 + 11 = 270, cut to 14.
    unsigned value = at_ < size_ ? data_[at_] : static_cast<unsigned>(at_ * 37 + 11) & 0xFF;
    ++at_;
    return value;
  }
  // An empty list gives 0 without using up a byte, so callers must test for emptiness before
  // indexing. One draw is at most 255, so entries past the first 256 are never picked.
  size_t pick(size_t count) { return count == 0 ? 0 : next() % count; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The volume itself has no parent: "/VOL" comes back unchanged, while "/VOL/A" gives "/VOL".
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? path : path.substr(0, slash);
}

// Every byte lies between 1 and 251, so these contents hold no zero bytes, in contrast to
// Sparse.bin.
std::vector<uint8_t> pattern(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251 + 1);
  return bytes;
}

// Host files and folders the commands copy in.
void make_host_side(const fuzz::ScratchDir& scratch) {
  // The folders come first because opening an output stream does not create missing parents.
  std::filesystem::create_directories(scratch / "host");
  std::filesystem::create_directories(scratch / "tree/sub/deeper");
  fuzz::write_text(scratch / "host/new.txt", "HELLO\n");
  fuzz::write_bytes(scratch / "host/Medium.bin#062000", pattern(3000, 3));
  // Only bytes 0 and 40000 are set, so of the 137 blocks of 512 bytes all but blocks 0 and 78 are
  // zero.
  std::vector<uint8_t> sparse(70000, 0);
  sparse[0] = 1;
  sparse[40000] = 2;
  fuzz::write_bytes(scratch / "host/Sparse.bin", sparse);
  // 140000 bytes need 274 blocks, more than the 256 pointers that one ProDOS index block holds.
  fuzz::write_bytes(scratch / "host/Big.bin", pattern(140000, 5));
  fuzz::write_text(scratch / "host/Res.txt", "DATA");
  fuzz::write_bytes(scratch / "host/Res.txt_ResourceFork.bin", pattern(600, 9));
  fuzz::write_text(scratch / "host/_FileInformation.txt",
                   "Res.txt=Type(C1),AuxType(0002),VersionCreate(00),MinVersion(00),Access(E3),"
                   "FolderInfo1(000102030405060708090A0B0C0D0E0F1011),"
                   "FolderInfo2(000000000000000000000000000000000000)\n");
  fuzz::write_text(scratch / "tree/a.txt", "A\n");
  fuzz::write_bytes(scratch / "tree/sub/b.bin", pattern(1500, 1));
  fuzz::write_text(scratch / "tree/sub/deeper/c.s#B00000", " LDA #1\n");
}

// Builds one command line from names the last check found, so paths follow earlier renames and
// moves. Values in a braced list are evaluated left to right, which fixes the order of the draws:
// MOVEFILE picks its file first, then its folder.
std::vector<std::string> next_command(Choices& choices, const fuzz::ScratchDir& scratch,
                                      const std::string& image, const fuzz::CheckResult& names) {
  auto target_folder = [&]() {
    // The extra choice stands for the volume itself: with two folders, 0 is the volume and 1 and 2
    // are the folders.
    size_t k = choices.pick(names.folders.size() + 1);
    return k == 0 ? names.volume : names.folders[k - 1];
  };
  auto some_file = [&]() {
    // With no file to name, the command still runs, on a made-up path.
    return names.files.empty() ? names.volume + "/NONE"
                               : names.files[choices.pick(names.files.size())];
  };
  auto some_folder = [&]() {
    return names.folders.empty() ? names.volume + "/NONE"
                                 : names.folders[choices.pick(names.folders.size())];
  };
  static const char* const kHostFiles[] = {"host/new.txt", "host/Medium.bin#062000",
                                           "host/Sparse.bin", "host/Big.bin", "host/Res.txt"};
  switch (choices.next() % 13) {
    case 0:
      return {"ADDFILE", image, target_folder(), scratch / kHostFiles[choices.pick(5)]};
    case 1:
      return {"CREATEFOLDER", image, target_folder() + "/New.Dir/Inner"};
    case 2:
      return {"RENAMEFILE", image, some_file(), "Renamed.F"};
    case 3:
      return {"RENAMEFOLDER", image, some_folder(), "Renamed.D"};
    case 4:
      return {"RENAMEVOLUME", image, "New.Vol"};
    case 5:
      return {"MOVEFILE", image, some_file(), target_folder()};
    case 6:
      return {"MOVEFOLDER", image, some_folder(), target_folder()};
    case 7:
      return {"DELETEFILE", image, some_file()};
    case 8:
      return {"DELETEFOLDER", image, some_folder()};
    case 9: {
      // A host file with the name of a file of the volume takes its place.
      std::string file = some_file();
      std::string name = last_component(file);
      // A name from a damaged volume may be empty or hold a NUL, which no host file name can.
      if (name.empty() || name.find('\0') != std::string::npos) name = "new.txt";
      std::string host = scratch / ("replace/" + name);
      std::error_code ignored;
      std::filesystem::create_directories(scratch / "replace", ignored);
      // The new contents run from 0 to 255 * 9 = 2295 bytes, so an empty replacement occurs too.
      fuzz::write_bytes(host, pattern(choices.next() * 9, 7));
      return {"REPLACEFILE", image, parent_of(file), host};
    }
    case 10:
      return {"ADDFOLDER", image, target_folder(), scratch / "tree"};
    case 11:
      if (choices.next() % 4 == 0) return {"DELETEVOLUME", image};
      return {"CREATEFOLDER", image, target_folder() + "/Other"};
    default:
      return {"ADDFILE", image, some_folder(), scratch / "host/Res.txt"};
  }
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Rounds down to whole blocks: 1300 bytes give a 1024-byte image and 276 bytes of choices.
  size_t image_size = size / kBlockSize * kBlockSize;
  Choices choices(data + image_size, size - image_size);

  fuzz::ScratchDir scratch;
  make_host_side(scratch);
  std::string image = scratch / "volume.po";
  fuzz::write_bytes(image, data, image_size);

  fuzz::CheckResult before = fuzz::check_image_file(image);
  if (!before.loaded) return 0;
  // PRODISK_FUZZ_KEEP=<folder>: every step's image (before the command) is copied there as
  // step-<n>.po and the commands are printed, to replay a finding with the real binary.
  const char* keep = std::getenv("PRODISK_FUZZ_KEEP");
  // The first choice byte sets the length of the run, 3 to 8 commands.
  int steps = 3 + static_cast<int>(choices.next() % 6);
  for (int step = 0; step < steps; ++step) {
    std::vector<std::string> args = next_command(choices, scratch, image, before);
    if (keep != nullptr) {
      std::filesystem::copy_file(image, std::string(keep) + "/step-" + std::to_string(step) + ".po",
                                 std::filesystem::copy_options::overwrite_existing);
      std::fprintf(stderr, "step %d: prodisk %s (%zu)\n", step, joined(args).c_str(), args.size());
    }
    Output out;
    // The exit code is ignored because a command may rightly refuse; only the state of the image
    // counts.
    fuzz::run_command(out, args);
    fuzz::CheckResult after = fuzz::check_image_file(image);
    std::vector<std::string> gained;
    // Keys are compared, not messages or counts, so another message with an already known key is
    // no gain.
    for (const std::string& problem : after.problems) {
      if (before.problems.count(problem) == 0) gained.push_back(problem);
    }
    if (!gained.empty()) {
      std::fprintf(stderr, "--- output of the command\n%s", out.text().c_str());
      std::fprintf(stderr, "--- %zu problems before, %zu after; new ones:\n",
                   before.messages.size(), after.messages.size());
      // Messages and keys run in parallel. Several messages can share one new key, so this list
      // can be longer than the count of new problems.
      for (size_t k = 0; k < after.messages.size(); ++k) {
        if (before.problems.count(after.keys[k]) == 0) {
          std::fprintf(stderr, "  %s\n", after.messages[k].c_str());
        }
      }
      std::fprintf(stderr, "step %d: prodisk %s\nmade the volume worse: %zu new problems\n", step,
                   joined(args).c_str(), gained.size());
      std::abort();
    }
    // The baseline moves on with each step, so damage already in the input is tolerated and a gain
    // is blamed on the command just run.
    before = std::move(after);
  }
  return 0;
}
