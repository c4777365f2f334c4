// Partitioned media end to end: every command on one volume of every kind of medium (named by
// number or by name) leaves every other partition, the map and the rest of the medium byte for
// byte as they were; failed commands leave the whole medium so; a medium named without its
// partition; CREATEPARTITIONS; the real media; a loop device.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>
#include <thread>

#include "support/image_builder.h"
#include "support/partition_media.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;
using media::Medium;

// The volume the commands work on: a file, a folder with a file, an empty folder.
Bytes target_volume(int blocks) {
  VolumeSpec spec;
  spec.name = "TARGET";
  spec.total_blocks = blocks;
  // The 1500 bytes of F spread over three 512-byte blocks, so commands on it deal with more than
  // one data block. The paths in command_cases() (/TARGET/F, /TARGET/D, /TARGET/E) depend on these
  // entries, so change the two together.
  spec.add(file("F", pattern_bytes(1500)));
  spec.add(folder("D", {file("G", text_bytes("inside\r"))}));
  spec.add(folder("E"));
  return build_volume(spec).po;
}

// One layout to test. `make` builds the medium when called, so each test gets its own.
// `target_first` and `target_blocks` repeat by hand what `make` puts in its map for partition 2,
// and must follow when the map changes, or the byte comparisons look at the wrong blocks.
struct MediumKind {
  std::string name;
  std::function<Medium()> make;
  uint64_t target_first;  // block of the partition the commands name, partition 2
  uint64_t target_blocks;
};

// The order is part of the contract: other tests take [0] as apm, [1] as microdrive and [2] as
// focusdrive, so add new kinds at the end.
std::vector<MediumKind> medium_kinds() {
  return {
      {"apm",
       [] {
         // The size is the sum of the pieces: 64 blocks ahead of the first partition, then 800,
         // 800 and 400. Partitions therefore start at 64, 64 + 800 = 864 and 864 + 800 = 1664, and
         // the last ends at block 2064, the end of the medium.
         Medium m((64 + 800 + 800 + 400) * 512);
         // The map's own entry is listed last though it lies at block 1, so that the ProDOS
         // partitions get numbers 1 and 2. Moving it to the front would shift each "@2" in the
         // tests.
         media::write_apm(m, {{64, 800, "First", "Apple_PRODOS"},
                              {864, 800, "Second", "Apple_PRODOS"},
                              {1664, 400, "Mac", "Apple_HFS"},
                              {1, 63, "Apple", "Apple_partition_map"}});
         m.put_volume(64, media::prodos_volume("FIRST", 800, 2));
         m.put_volume(864, target_volume(800));
         m.put_volume(1664, media::hfs_volume());
         return m;
       },
       864, 800},
      {"microdrive",
       [] {
         Medium m((256 + 600 + 800 + 300) * 512);
         // The third partition comes from a second list, but numbering runs on through both lists:
         // the one at block 1656 is partition 3.
         media::write_microdrive(m, {{256, 600}, {856, 800}}, {{1656, 300}});
         m.put_volume(256, media::prodos_volume("A01", 600, 2));
         m.put_volume(856, target_volume(800));
         m.put_volume(1656, media::prodos_volume("A03", 300, 1));
         return m;
       },
       856, 800},
      {"focusdrive",
       [] {
         Medium m((3 + 400 + 800 + 300) * 512);
         // The partition names differ from the volume name on purpose for partition 2: "@TWO"
         // finds it by partition and "@TARGET" by the volume inside it.
         media::write_focusdrive(m, {{3, 400, "ONE"}, {403, 800, "TWO"}, {1203, 300, "THREE"}});
         m.put_volume(3, media::prodos_volume("ONE", 400, 2));
         m.put_volume(403, target_volume(800));
         m.put_volume(1203, media::prodos_volume("THREE", 300, 1));
         return m;
       },
       403, 800},
      {"cffa",
       [] {
         // The medium ends 2000 blocks into the second slot, exactly where the target volume ends.
         // Nothing follows the target here, so outside() compares only the first slot.
         Medium m((media::kCffaSlot + 2000) * 512);
         m.put_volume(0, media::prodos_volume("SLOT1", 65535, 2));
         m.put_volume(media::kCffaSlot, target_volume(2000));
         return m;
       },
       media::kCffaSlot, 2000},
  };
}

// The bytes of `file` outside blocks [first, first + count).
Bytes outside(const Bytes& file, uint64_t first, uint64_t count) {
  // Joins what lies before the partition to what lies after it. For first 864 and count 800 that
  // is bytes 0 to 442367 and everything from 851968 on. The file must reach block first + count,
  // as the iterators are not checked against its end.
  Bytes rest(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(first * 512));
  rest.insert(rest.end(), file.begin() + static_cast<std::ptrdiff_t>((first + count) * 512),
              file.end());
  return rest;
}

// The counterpart of outside(): between them the two cover each byte of the file once. It has the
// same precondition, that the file holds at least first + count blocks.
Bytes inside(const Bytes& file, uint64_t first, uint64_t count) {
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(first * 512),
               file.begin() + static_cast<std::ptrdiff_t>((first + count) * 512));
}

// `changes` tells whether the command must alter the partition. It is checked both ways: a reading
// command may not touch a byte, and a changing one must alter at least one.
struct CommandCase {
  std::vector<std::string> args;  // "M" is the medium's volume
  bool changes;
};

const std::vector<CommandCase>& command_cases() {
  // Each case runs on a fresh copy of the medium, so a case can't rely on the effect of an earlier
  // one, and DELETEVOLUME may stand in the middle. Position still matters a little: it decides
  // whether the partition is named by number or by volume name.
  static const std::vector<CommandCase> cases = {
      {{"CATALOG", "M", "-V"}, false},
      {{"CHECKVOLUME", "M"}, false},
      {{"EXTRACTFILE", "M", "/TARGET/F", "out"}, false},
      {{"EXTRACTFOLDER", "M", "/TARGET/D", "out"}, false},
      {{"EXTRACTVOLUME", "M", "out", "-A"}, false},
      {{"RENAMEFILE", "M", "/TARGET/F", "NEWF"}, true},
      {{"RENAMEFOLDER", "M", "/TARGET/D", "NEWD"}, true},
      {{"RENAMEVOLUME", "M", "Renamed"}, true},
      {{"MOVEFILE", "M", "/TARGET/F", "/TARGET/E"}, true},
      {{"MOVEFOLDER", "M", "/TARGET/D", "/TARGET/E"}, true},
      {{"DELETEFILE", "M", "/TARGET/F"}, true},
      {{"DELETEFOLDER", "M", "/TARGET/D"}, true},
      {{"DELETEVOLUME", "M"}, true},
      {{"ADDFILE", "M", "/TARGET/E", "host/NOTE.TXT"}, true},
      {{"ADDFOLDER", "M", "/TARGET", "notes"}, true},
      {{"REPLACEFILE", "M", "/TARGET", "host/F"}, true},
      {{"CREATEFOLDER", "M", "/TARGET/X/Y"}, true},
  };
  return cases;
}

class EveryCommand : public testing::TestWithParam<MediumKind> {};

TEST_P(EveryCommand, ChangesOnlyItsPartitionAndLeavesASoundVolume) {
  const MediumKind& kind = GetParam();
  TempDir dir;
  // The medium is built and saved once, and each command gets a copy of that file. `before` is
  // read back from the file, so both sides of the comparisons come from disk.
  const Medium medium = kind.make();
  const fs::path original = dir / "original.hdv";
  medium.save(original);
  const Bytes before = read_file(original);
  fs::create_directories(dir / "host");
  write_text(dir / "host" / "NOTE.TXT", "a note\n");
  // The replacement for F has another length (700 bytes, not 1500) and another pattern, so
  // REPLACEFILE has to change the partition for its case to pass.
  write_file(dir / "host" / "F", pattern_bytes(700, 9));
  fs::create_directories(dir / "notes");
  write_text(dir / "notes" / "README", "notes\n");

  int n = 0;
  for (const CommandCase& c : command_cases()) {
    // By number, and every other time by the volume's name.
    const std::string medium_name = "medium" + std::to_string(++n) + ".hdv";
    // n was raised in the statement before, so the first case, CATALOG, has n = 1 and uses "@2",
    // and the second, CHECKVOLUME, uses "@target". The lower case also shows that a volume name
    // matches whatever its case.
    const std::string volume = medium_name + (n % 2 ? "@2" : "@target");
    fs::copy_file(original, dir / medium_name);
    // Empties the output folder, so that one extraction can't meet files left by the one before.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      // Only an argument that is exactly "M" is replaced, so paths that contain the letter stay as
      // they are.
      if (a == "M") a = volume;
    }
    SCOPED_TRACE(kind.name + ": " + args[0] + " " + volume);
    const RunResult r = run_prodisk(args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("\n  Error"), std::string::npos) << r.out;
    const Bytes after = read_file(dir / medium_name);
    // This has to be an ASSERT: outside() and inside() would run past the end of a file that had
    // become shorter.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(outside(after, kind.target_first, kind.target_blocks) ==
                outside(before, kind.target_first, kind.target_blocks))
        << "bytes outside the partition changed";
    // Compares two truth values: "the partition differs" must equal c.changes. Together with the
    // check above, this proves that a change landed in the partition and nowhere else.
    EXPECT_EQ(inside(after, kind.target_first, kind.target_blocks) !=
                  inside(before, kind.target_first, kind.target_blocks),
              c.changes);
    if (c.changes) {
      // The check names the partition by number because RENAMEVOLUME and DELETEVOLUME may leave it
      // without the name TARGET. A sound volume gives the heading line alone, so a complaint of
      // any kind makes the texts differ.
      const RunResult check = run_prodisk({"CHECKVOLUME", medium_name + "@2"}, dir.path());
      EXPECT_EQ(without_banner(check.out), "  - Check volume '" + medium_name + "@2'\n");
    }
    fs::remove(dir / medium_name);
  }
}

// The kind's name becomes the end of the test's name. GoogleTest wants these to be unique and made
// of letters and digits, so a new kind can't be called "cffa-8", for example.
INSTANTIATE_TEST_SUITE_P(Partitions, EveryCommand, testing::ValuesIn(medium_kinds()),
                         [](const auto& info) { return info.param.name; });

// ---- Failures leave the whole medium as it was

TEST(PartitionedMedium, FailedCommandsLeaveEveryByteAsItWas) {
  TempDir dir;
  const MediumKind kind = medium_kinds()[0];  // apm
  // All the cases run on this one file without restoring it. That works only because each must
  // leave it as it was; after one failure, the later cases report a changed medium too.
  kind.make().save(dir / "m.hdv");
  const Bytes before = read_file(dir / "m.hdv");
  // `env` holds settings for that one run of the program, and `error` is only a fragment, so a
  // plain "Error" accepts whatever reason is given.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string error;  // part of the output
  };
  const Case cases[] = {
      {{"ADDFILE", "m.hdv@2", "/TARGET", "missing"}, {}, "Error"},
      {{"RENAMEVOLUME", "m.hdv@9", "X"}, {}, "  Error : 'm.hdv@9' has no partition 9 (it has 4)"},
      {{"RENAMEVOLUME", "m.hdv@Nope", "X"}, {}, "has no partition or volume named Nope"},
      {{"RENAMEVOLUME", "m.hdv", "X"},
       {},
       "  Error : 'm.hdv' holds 2 ProDOS volumes; name one: m.hdv@1 (/FIRST), m.hdv@2 (/TARGET)"},
      // The HFS partition holds no ProDOS volume.
      {{"CREATEFOLDER", "m.hdv@3", "/MAC/X"}, {}, "Error"},
      {{"ADDFILE", "m.hdv@2", "/TARGET", "note"}, {"PRODISK_FAULT=write:2:EIO"}, "Error"},
      {{"ADDFILE", "m.hdv@2", "/TARGET", "note"}, {"PRODISK_FAULT=write:1:ENOSPC"}, "Error"},
  };
  // The last two cases add this file. It has to exist, so that the fault set in their environment
  // is what makes them fail, and not a missing host file as in the first case.
  write_text(dir / "note", "text\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = run_prodisk(c.args, dir.path(), c.env);
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_TRUE(read_file(dir / "m.hdv") == before) << "the medium changed";
  }
}

TEST(PartitionedMedium, NamedWithoutAPartitionListsEveryVolumeOrTakesItsOnlyOne) {
  TempDir dir;
  medium_kinds()[1].make().save(dir / "card.hdv");  // microdrive of three volumes
  RunResult r = run_prodisk({"--quiet", "CATALOG", "card.hdv"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  // Each name must fill a line of its own, which is how the heading of a volume's listing looks. A
  // name that merely turns up inside another line doesn't count.
  for (const char* name : {"/A01/", "/TARGET/", "/A03/"}) {
    EXPECT_NE(r.out.find(std::string("\n") + name + "\n"), std::string::npos) << name << r.out;
  }
  // The partitions first, then each volume.
  r = run_prodisk({"CHECKVOLUME", "card.hdv"}, dir.path());
  EXPECT_EQ(
      without_banner(r.out),
      "  - Partitions of 'card.hdv' : MicroDrive\n"
      "        1                        ProDOS                     600 blocks at 256       /A01\n"
      "        2                        ProDOS                     800 blocks at 856       "
      "/TARGET\n"
      "        3                        ProDOS                     300 blocks at 1656      /A03\n"
      "  - Check volume 'card.hdv@1'\n  - Check volume 'card.hdv@2'\n"
      "  - Check volume 'card.hdv@3'\n");
  // The partitions that are not ProDOS are listed with their type, and left alone.
  medium_kinds()[0].make().save(dir / "apm.hdv");
  r = run_prodisk({"CHECKVOLUME", "apm.hdv"}, dir.path());
  // The two partitions without a ProDOS volume appear in the table with no volume name at the end
  // of the line, and no "Check volume" line follows for them.
  EXPECT_EQ(
      without_banner(r.out),
      "  - Partitions of 'apm.hdv' : Apple Partition Map\n"
      "        1  First                 Apple_PRODOS               800 blocks at 64        /FIRST\n"
      "        2  Second                Apple_PRODOS               800 blocks at 864       "
      "/TARGET\n"
      "        3  Mac                   Apple_HFS                  400 blocks at 1664\n"
      "        4  Apple                 Apple_partition_map         63 blocks at 1\n"
      "  - Check volume 'apm.hdv@1'\n  - Check volume 'apm.hdv@2'\n");
  // Each volume its own JSON document, naming its partition.
  r = run_prodisk({"--json", "CATALOG", "card.hdv"}, dir.path());
  size_t documents = 0;
  // The condition moves `at` to the next match, and the ++at steps past its first character.
  // Without that step, find() would return the same match for ever.
  for (size_t at = 0; (at = r.out.find("\"layout\":\"microdrive\"", at)) != std::string::npos;
       ++at) {
    ++documents;
  }
  EXPECT_EQ(documents, 3u);
  // The offset is in bytes: partition 2 starts at block 856, and 856 * 512 = 438272.
  EXPECT_NE(r.out.find("\"partition\":{\"layout\":\"microdrive\",\"index\":2,\"partitions\":3,"
                       "\"offset\":438272,\"blocks\":800,\"type\":\"ProDOS\"}"),
            std::string::npos)
      << r.out;

  // An APM disk of one ProDOS volume and an HFS one is read as that volume, as a plain image.
  Medium one((64 + 800 + 400) * 512);
  media::write_apm(one, {{64, 800, "P", "Apple_PRODOS"},
                         {864, 400, "H", "Apple_HFS"},
                         {1, 63, "Apple", "Apple_partition_map"}});
  one.put_volume(64, target_volume(800));
  one.save(dir / "one.img");
  // No partition is named, yet the change is accepted, because only one ProDOS volume is there to
  // choose. The apm kind, with two of them, has the same form refused in
  // FailedCommandsLeaveEveryByteAsItWas.
  r = run_prodisk({"CREATEFOLDER", "one.img", "/TARGET/NEW"}, dir.path());
  EXPECT_EQ(without_banner(r.out), "  - Create folder '/TARGET/NEW' :\n");
  r = run_prodisk({"CATALOG", "one.img@h"}, dir.path());
  EXPECT_NE(r.out.find("Error"), std::string::npos);  // HFS: no ProDOS volume
  // A plain image has no partition to name.
  write_file(dir / "plain.po", target_volume(280));
  // Even "@1" is refused on a plain image: the whole image doesn't count as its own first
  // partition.
  r = run_prodisk({"CATALOG", "plain.po@1"}, dir.path());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("  Error : 'plain.po@1' has no partition map."), std::string::npos) << r.out;
}

// A listing of a whole medium names every ProDOS volume it cannot read: a card dump cut short,
// partitions over each other, a volume directory gone. None is passed over in silence, even
// when a single volume is left that could be read.
TEST(PartitionedMedium, AListingOfTheMediumSaysWhichVolumesCannotBeRead) {
  // Each text in `errors` must appear in the output of both commands, and both must end with
  // `exit_code`.
  struct Case {
    std::string what;
    std::function<Medium()> make;
    int exit_code;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"a dump cut where its third volume starts",
       [] {
         // The medium has 64 + 280 + 280 = 624 blocks, numbered 0 to 623, so block 624 is the
         // first one past the end. The map still describes partition 3, which is how the loss can
         // be noticed.
         Medium m((64 + 280 + 280) * 512);  // partition 3 would start at block 624
         media::write_apm(m, {{64, 280, "A", "Apple_PRODOS"},
                              {344, 280, "B", "Apple_PRODOS"},
                              {624, 280, "C", "Apple_PRODOS"},
                              {1, 63, "Apple", "Apple_partition_map"}});
         m.put_volume(64, media::prodos_volume("A", 280, 1));
         m.put_volume(344, media::prodos_volume("B", 280, 1));
         return m;
       },
       3,
       {"  Error : 'm.hdv@3' cannot be read: partition 3 starts past the end of the medium.\n"}},
      {"two volumes over each other beside a sound one",
       [] {
         Medium m((256 + 300 + 600) * 512);
         // Partition 2 covers blocks 556 to 955 and partition 3 covers 756 to 1155, so they share
         // blocks 756 to 955. Both are reported, although a volume was written at the start of
         // partition 2, since the map doesn't tell which claim is right.
         media::write_microdrive(m, {{256, 300}, {556, 400}, {756, 400}}, {});
         m.put_volume(256, media::prodos_volume("A01", 300, 1));
         m.put_volume(556, media::prodos_volume("A02", 400, 1));
         return m;
       },
       3,
       {"  Error : 'm.hdv@2' cannot be read: partition 2 overlaps partition 3.\n",
        "  Error : 'm.hdv@3' cannot be read: partition 3 overlaps partition 2.\n"}},
      {"an Apple_PRODOS partition whose volume directory is gone",
       [] {
         Medium m((64 + 280 + 280 + 400) * 512);
         media::write_apm(m, {{64, 280, "A", "Apple_PRODOS"},
                              {344, 280, "B", "Apple_PRODOS"},
                              {624, 400, "Mac", "Apple_HFS"},
                              {1, 63, "Apple", "Apple_partition_map"}});
         // Nothing is put at block 344, so partition 2 is ProDOS by its type in the map only. This
         // case ends with exit code 5, where the two with a faulty map end with 3.
         m.put_volume(64, media::prodos_volume("A", 280, 1));
         m.put_volume(624, media::hfs_volume());
         return m;
       },
       5,
       {"  Error : 'm.hdv@2' holds no ProDOS volume.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make().save(dir / "m.hdv");
    const Bytes before = read_file(dir / "m.hdv");
    for (const char* command : {"CHECKVOLUME", "CATALOG"}) {
      // Both commands read the same file one after the other, and the comparison after the loop
      // shows that neither tried to repair it.
      const RunResult r = run_prodisk({"--quiet", "--strict", command, "m.hdv"}, dir.path());
      EXPECT_EQ(r.exit_code, c.exit_code) << command << r.out;
      for (const std::string& error : c.errors) {
        EXPECT_NE(r.out.find(error), std::string::npos) << command << r.out;
      }
    }
    EXPECT_TRUE(read_file(dir / "m.hdv") == before);
  }
}

// Commands on two partitions of one medium at once take turns (the lock, as the journal, is the
// whole medium's): every one takes effect and both volumes are sound.
TEST(PartitionedMedium, CommandsOnTwoPartitionsAtOnceAllTakeEffect) {
  TempDir dir;
  medium_kinds()[2].make().save(dir / "card.hdv");  // focusdrive: ONE, TARGET, THREE
  std::vector<std::vector<std::string>> commands;
  for (int k = 0; k < 6; ++k) {
    const std::string host = "F" + std::to_string(k);
    // Sizes run from 900 bytes for k = 0 to 4400 for k = 5, each with its own pattern, so the
    // files take different numbers of blocks.
    write_file(dir / host, pattern_bytes(900 + 700 * k, static_cast<uint8_t>(k + 1)));
    commands.push_back({"ADDFILE", "card.hdv@1", "/ONE", host});
    commands.push_back({"ADDFILE", "card.hdv@TARGET", "/TARGET", host});
  }
  // A reader joins the twelve writers. It must succeed whenever its turn comes, so it may not see
  // a change that is half made.
  commands.push_back({"CHECKVOLUME", "card.hdv"});
  // Sized before a thread starts, so the vector is not moved while they run. Each thread writes
  // its own element only, which is why no lock is needed.
  std::vector<RunResult> results(commands.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < commands.size(); ++k) {
    // k is captured by value because the loop goes on changing it while the threads run. The
    // vectors are captured by reference and must outlive the threads, which the joins below
    // ensure.
    threads.emplace_back([&, k] { results[k] = run_prodisk(commands[k], dir.path()); });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t k = 0; k < commands.size(); ++k) {
    EXPECT_EQ(results[k].exit_code, 0) << commands[k][1];
    EXPECT_EQ(results[k].out.find("  Error"), std::string::npos) << results[k].out;
  }
  // Looks at the final state once all threads are done: an added file that a later command had
  // overwritten would be missing from the listing even though its own command reported success.
  for (const std::string volume : {"card.hdv@1", "card.hdv@2"}) {
    RunResult check = run_prodisk({"CHECKVOLUME", volume}, dir.path());
    EXPECT_EQ(without_banner(check.out), "  - Check volume '" + volume + "'\n");
    RunResult listing = run_prodisk({"-q", "CATALOG", volume}, dir.path());
    for (int k = 0; k < 6; ++k) {
      EXPECT_NE(listing.out.find("  F" + std::to_string(k) + " "), std::string::npos)
          << volume << listing.out;
    }
  }
}

// ---- CREATEPARTITIONS

TEST(CreatePartitions, EveryLayoutReadsInTheTestSideReaderWithASoundVolumeInEachPartition) {
  TempDir dir;
  struct Case {
    std::vector<std::string> words;
    media::Layout layout;
    std::vector<std::string> volumes;  // as stored
  };
  // A volume without a name is called after its position, not after how many unnamed ones came
  // before: in the first case Work is volume 1, so the two of "2x144KB" become VOL2 and VOL3.
  // Given names are stored in upper case, and cffa8 makes its eight volumes without a size being
  // given.
  const Case cases[] = {
      {{"apm", "Work=800KB", "2x144KB"}, media::Layout::kApm, {"WORK", "VOL2", "VOL3"}},
      {{"microdrive", "9x200KB"},
       media::Layout::kMicroDrive,
       {"VOL1", "VOL2", "VOL3", "VOL4", "VOL5", "VOL6", "VOL7", "VOL8", "VOL9"}},
      {{"FocusDrive", "Dirs=144KB", "Big.One=1MB"},
       media::Layout::kFocusDrive,
       {"DIRS", "BIG.ONE"}},
      {{"cffa8"},
       media::Layout::kCffa8,
       {"VOL1", "VOL2", "VOL3", "VOL4", "VOL5", "VOL6", "VOL7", "VOL8"}},
      {{"cffa4", "3x32MB", "Last=4MB"}, media::Layout::kCffa4, {"VOL1", "VOL2", "VOL3", "LAST"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "new" + std::to_string(++n) + ".hdv";
    std::vector<std::string> args{"CREATEPARTITIONS", name};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(c.words[0]);
    const RunResult r = run_prodisk(args, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), "  - Create partitions '" + name + "' :\n");
    // Read back by the test side, from the file.
    const uint64_t size = fs::file_size(dir / name);
    Medium m(size);
    {
      const Bytes head = read_file(dir / name);  // sparse: reading it costs no disk
      // Copies only blocks with a byte other than zero, which keeps the large media small in
      // memory. It relies on a new Medium reading as zeros where nothing was put, and on the file
      // being a whole number of 512-byte blocks, as the last block is read in full.
      for (uint64_t b = 0; b * 512 < head.size(); ++b) {
        if (std::any_of(head.begin() + b * 512, head.begin() + (b + 1) * 512,
                        [](uint8_t x) { return x != 0; })) {
          m.put(b * 512, Bytes(head.begin() + b * 512, head.begin() + (b + 1) * 512));
        }
      }
    }
    std::vector<media::FoundPartition> found = media::read_layout(m, c.layout);
    if (c.layout == media::Layout::kApm) found.pop_back();  // the map's own entry
    // An ASSERT, because the loop below indexes c.volumes by the number of partitions found.
    ASSERT_EQ(found.size(), c.volumes.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].volume, c.volumes[i]);
      // A ProDOS volume counts its blocks in 16 bits, so it stops at 65535. A 32 MB partition has
      // 65536 blocks and leaves the last one unused, while a smaller partition is filled
      // completely.
      EXPECT_EQ(found[i].volume_blocks, std::min<uint64_t>(found[i].blocks, 65535));
      const std::string volume = name + "@" + std::to_string(i + 1);
      const RunResult check = run_prodisk({"CHECKVOLUME", volume}, dir.path());
      EXPECT_EQ(without_banner(check.out), "  - Check volume '" + volume + "'\n");
    }
  }
#ifndef _WIN32
  // The 256 MB card takes the room of its volumes' first blocks only.
  struct stat info {};
  // "new4.hdv" is the fourth case, cffa8, so inserting a case before it means changing this name.
  ASSERT_EQ(::stat((dir / "new4.hdv").c_str(), &info), 0);
  EXPECT_EQ(fs::file_size(dir / "new4.hdv"), 8u * 65536 * 512);
  // st_blocks counts the 512-byte units really allocated on disk. The file is 256 MB long (8 *
  // 65536 * 512 bytes) but must take up less than 4 MB.
  EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 4u << 20);
#endif
}

TEST(CreatePartitions, RefusalsMakeNoFile) {
  TempDir dir;
  // Each case has at least three words, as the messages below use args[2]. The last one is refused
  // for the file's extension, its layout and size being good.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"CREATEPARTITIONS", "x.hdv", "gpt"},
       "  Error : 'x.hdv' is not made: unknown layout 'gpt': apm, microdrive, focusdrive, cffa4, "
       "cffa6 or cffa8.\n"},
      {{"CREATEPARTITIONS", "x.hdv", "apm"},
       "  Error : 'x.hdv' is not made: the apm layout needs at least one volume.\n"},
      {{"CREATEPARTITIONS", "x.hdv", "cffa4", "5x1MB"},
       "  Error : 'x.hdv' is not made: too many volumes: the cffa4 layout holds 4 at most.\n"},
      {{"CREATEPARTITIONS", "x.hdv", "apm", "9Lives=1MB"},
       "  Error : Invalid Prodos name '9Lives'.\n"},
      {{"CREATEPARTITIONS", "x.do", "apm", "1MB"},
       "  Error, Unknown image file format : 'x.do'.\n"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult r = run_prodisk(args, dir.path());
    EXPECT_EQ(r.exit_code, 3) << args[2];
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    // The test itself writes nothing to the folder, so an empty folder proves that no partial
    // image or helper file was left by this case or an earlier one.
    EXPECT_TRUE(fs::is_empty(dir.path())) << args[2];
  }
  const RunResult usage = run_prodisk({"CREATEPARTITIONS", "x.hdv"}, dir.path());
  // A wrong number of arguments ends with 2 and is reported on the error stream, whereas the
  // refusals above end with 3 and use the normal output.
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("CREATEPARTITIONS takes at least 2 arguments, 1 given"),
            std::string::npos);
}

// ---- The real media

TEST(PartitionedMedium, RealMediaListAndChangeOnePartitionAlone) {
  TempDir dir;
  const std::optional<Medium> cffa = media::real_medium("derived-cffa4.hdv.gz");
  const std::optional<Medium> apm = media::real_medium("cp2-apm-prodos-hfs.iso.gz");
  if (!cffa || !apm) GTEST_SKIP() << "the real media are not in " << media::real_media_folder();
  cffa->save(dir / "cffa.hdv");
  apm->save(dir / "apm.img");
  const Bytes before = read_file(dir / "cffa.hdv");
  RunResult r = run_prodisk({"-q", "CATALOG", "cffa.hdv"}, dir.path());
  for (const char* line :
       {"/CFFA.VOL1/\n", "    A  ", "/CFFA.VOL2/\n  BASIC.SYSTEM", "/CFFA.VOL4/\n  README.md"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  write_text(dir / "NOTE", "note\n");
  r = run_prodisk({"ADDFILE", "cffa.hdv@CFFA.VOL4", "/CFFA.VOL4", "NOTE"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  const Bytes after = read_file(dir / "cffa.hdv");
  // Partition 4 starts after three slots of 65536 blocks, at 3 * 65536 = 196608, and its 8192
  // blocks make 4 MB.
  EXPECT_TRUE(outside(after, 196608, 8192) == outside(before, 196608, 8192));
  EXPECT_FALSE(inside(after, 196608, 8192) == inside(before, 196608, 8192));

  // The APM sample's ProDOS volume holds DOS 3.3 volumes in blocks its bitmap says are used.
  r = run_prodisk({"-q", "CATALOG", "apm.img"}, dir.path());
  EXPECT_NE(r.out.find("/MIXED.DISK/\n  BASIC.SYSTEM"), std::string::npos) << r.out;
  r = run_prodisk({"--json", "CATALOG", "apm.img@ProDOS_Part"}, dir.path());
  // The byte offset 2048 is block 4, so this map is much shorter than the 63 blocks the built
  // media give it.
  EXPECT_NE(r.out.find("\"partition\":{\"layout\":\"apm\",\"index\":1,\"partitions\":3,"
                       "\"offset\":2048,\"blocks\":1600,\"name\":\"ProDOS_Part\","
                       "\"type\":\"Apple_PRODOS\"}"),
            std::string::npos)
      << r.out;
}

// ---- A loop device

struct LoopDevice {
  // Stays empty when losetup is missing or fails. The tests must look at it before use and skip if
  // it is empty.
  std::string path;
  // losetup picks a free device and prints its name, which goes through a file beside the image
  // since std::system() returns only a status. The newline at the end is cut off so that "@2" can
  // be appended to the path.
  explicit LoopDevice(const fs::path& file) {
    const fs::path out = file.string() + ".loop";
    if (std::system(
            ("losetup -f --show '" + file.string() + "' >'" + out.string() + "' 2>/dev/null")
                .c_str()) == 0) {
      path = read_text(out);
      while (!path.empty() && (path.back() == '\n')) path.pop_back();
    }
  }
  // Detaches the device on every way out of a test, an early return from an ASSERT included. A
  // copy would detach it as well, so don't copy this object.
  ~LoopDevice() {
    if (!path.empty()) std::system(("losetup -d " + path).c_str());
  }
};

TEST(PartitionedMedium, OnALoopDeviceAsOnItsFile) {
#ifndef __linux__
  GTEST_SKIP() << "loop devices are Linux's";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  TempDir dir;
  medium_kinds()[2].make().save(dir / "focus.hdv");  // focusdrive
  const Bytes before = read_file(dir / "focus.hdv");
  // Declared after `dir`, so it is destroyed first: the device is detached before the folder with
  // its file is removed.
  LoopDevice loop(dir / "focus.hdv");
  if (loop.path.empty()) GTEST_SKIP() << "no loop device could be set up (losetup)";
  RunResult r = run_prodisk({"-q", "CATALOG", loop.path + "@TWO"});
  EXPECT_NE(r.out.find("/TARGET/\n"), std::string::npos) << r.out;
  write_text(dir / "NOTE", "note\n");
  // The host file is given by its full path because these runs, unlike those on image files, are
  // not given the test's folder to work in.
  r = run_prodisk({"ADDFILE", loop.path + "@2", "/TARGET", (dir / "NOTE").string()});
  EXPECT_EQ(without_banner(r.out), "  - Add file '" + (dir / "NOTE").string() + "' :\n");
  // The command wrote to the device, but the test compares the file behind it. Flushing brings the
  // device's cached blocks into the file; without it the read below could still find the old
  // bytes.
  std::system(("sync; blockdev --flushbufs " + loop.path + " 2>/dev/null").c_str());
  const Bytes after = read_file(dir / "focus.hdv");
  EXPECT_TRUE(outside(after, 403, 800) == outside(before, 403, 800));
  EXPECT_FALSE(inside(after, 403, 800) == inside(before, 403, 800));
  r = run_prodisk({"CHECKVOLUME", loop.path + "@2"});
  EXPECT_EQ(without_banner(r.out), "  - Check volume '" + loop.path + "@2'\n");
  // A new medium is a file: over a device it is refused, and the device stays as it was.
  r = run_prodisk({"CREATEPARTITIONS", loop.path, "apm", "1MB"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("  Error : '" + loop.path +
                       "' is a device: CREATEPARTITIONS makes image files.\n"),
            std::string::npos)
      << r.out;
  // Compared with `after`, not `before`, since the file added above is meant to stay.
  EXPECT_TRUE(read_file(dir / "focus.hdv") == after);
#endif
}

// A change opens the device exclusively: while another program holds it so, the change is
// refused and the device left as it was; reading it still works.
TEST(PartitionedMedium, ADeviceHeldExclusivelyElsewhereIsNotChanged) {
#ifndef __linux__
  GTEST_SKIP() << "loop devices are Linux's";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  TempDir dir;
  medium_kinds()[1].make().save(dir / "md.hdv");  // microdrive
  LoopDevice loop(dir / "md.hdv");
  if (loop.path.empty()) GTEST_SKIP() << "no loop device could be set up (losetup)";
  // On Linux, O_EXCL without O_CREAT on a block device claims it until the descriptor is closed,
  // and another exclusive open fails meanwhile. Opening it for reading only is enough for the
  // claim.
  const int held = ::open(loop.path.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(held, 0);
  const Bytes before = read_file(dir / "md.hdv");
  RunResult r = run_prodisk({"CREATEFOLDER", loop.path + "@2", "/TARGET/NEW"});
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_NE(r.out.find("  Error"), std::string::npos) << r.out;
  // Runs while `held` is still open, which is the point: reading asks for no exclusive claim.
  r = run_prodisk({"-q", "CATALOG", loop.path + "@2"});
  EXPECT_NE(r.out.find("/TARGET/\n"), std::string::npos) << r.out;
  ::close(held);
  EXPECT_TRUE(read_file(dir / "md.hdv") == before);
#endif
}

TEST(PartitionedMedium, AMountedDeviceIsRefused) {
#ifndef __linux__
  GTEST_SKIP() << "loop devices are Linux's";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  const fs::path fs_file = dir / "ext.img";
  // Makes a 4 MB file of zeros and formats it with ext4, a file system the host can mount. Its
  // content has nothing to do with ProDOS.
  if (std::system(("dd if=/dev/zero of='" + fs_file.string() +
                   "' bs=1M count=4 2>/dev/null && mkfs.ext4 -q '" + fs_file.string() +
                   "' 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "mkfs.ext4 is not there";
  }
  LoopDevice loop(fs_file);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device could be set up (losetup)";
  fs::create_directories(dir / "mnt");
  if (std::system(
          ("mount " + loop.path + " '" + (dir / "mnt").string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "the loop device could not be mounted";
  }
  // CATALOG only reads, yet it is refused here, unlike on a device that is merely held
  // exclusively. The message is about the mount and not about a missing ProDOS volume.
  const RunResult r = run_prodisk({"CATALOG", loop.path});
  // Unmounts before the results are checked and before `loop` and `dir` are destroyed, as a
  // mounted device can't be properly detached nor its mount folder removed.
  std::system(("umount '" + (dir / "mnt").string() + "'").c_str());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("  Error : '" + loop.path +
                       "' is a device the host has mounted: unmount it first.\n"),
            std::string::npos)
      << r.out;
#endif
}

}  // namespace
}  // namespace prodisk::test
