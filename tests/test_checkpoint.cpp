// Long runs: checkpoints, a clean stop on SIGTERM, a resume that writes the very bytes of a run
// never stopped, the refusal of a checkpoint that does not fit, and the progress line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/checkpoint.h"
#include "main/output_files.h"
#include "stats.h"
#include "test_support.h"

namespace {

const std::string kExamples = std::string(TESSAL_SOURCE_DIR) + "/examples/";

// The sweep of the checkpoint at `path`, or 0 while there is none.
long long checkpointSweep(const std::string& path) {
  try {
    return Checkpoint(path).driver.sweep;
  } catch (const CheckpointError&) {
    return 0;
  }
}

// Waits until the run has checkpointed sweep `sweep` or later; false when it ended first.
bool waitForCheckpoint(Spawned& run, const std::string& path, long long sweep) {
  while (checkpointSweep(path) < sweep) {
    if (!run.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> sampleSuffixes(bool genotype) {
  std::vector<std::string> s(std::begin(kSampleSuffixes), std::end(kSampleSuffixes));
  if (genotype) s.push_back(".hap");
  return s;
}

struct Schedule {
  std::vector<std::string> options;  // without the checkpoint interval
  std::string every;                 // the checkpoint interval
  long long stopAfter, killAfter;    // the checkpoints after which the run is stopped, then killed
};

// Shorter under the sanitizers, whose chain also checks itself around every move.
Schedule schedule() {
  if (underSanitizer()) return {{"-burnin", "4", "-iter", "12", "-thin", "2", "-nChains", "2", "-seed", "5"}, "2", 6, 10};
  return {{"-burnin", "100", "-iter", "300", "-thin", "10", "-nChains", "2", "-seed", "5"}, "50", 150, 200};
}

TEST(Resume, StoppedAndKilledRunsResumeToTheBytesOfAnUninterruptedOne) {
  for (const char* example : {"haplotypes.txt", "genotypes.txt"}) {
    SCOPED_TRACE(example);
    const bool genotype = std::string(example) == "genotypes.txt";
    const Schedule s = schedule();
    TempDir dir;
    const std::string input = dir.write(example, readFile(kExamples + example));
    const std::string whole = dir.path() + "/whole", parts = dir.path() + "/parts";

    std::vector<std::string> command{TESSAL_BINARY, input, "-prefix", whole};
    command.insert(command.end(), s.options.begin(), s.options.end());
    ASSERT_EQ(runCommand(command).status, 0);

    // First part: stopped by SIGTERM once it has checkpointed in its sampling phase.
    command = {TESSAL_BINARY, input, "-prefix", parts, "-checkpoint", s.every};
    command.insert(command.end(), s.options.begin(), s.options.end());
    {
      Spawned run(command);
      ASSERT_TRUE(waitForCheckpoint(run, parts + ".ckpt", s.stopAfter)) << run.wait().out;
      run.signal(SIGTERM);
      const RunResult r = run.wait();
      ASSERT_EQ(r.status, 143) << r.out << r.err;
      EXPECT_NE(r.out.find("Resume with: "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(" -prefix " + parts + " -resume"), std::string::npos) << r.out;
      // Every line of a stopped run's files is whole, and the checkpoint is of that last sweep.
      const long long at = checkpointSweep(parts + ".ckpt");
      EXPECT_NE(r.out.find("after sweep " + std::to_string(at) + " of "), std::string::npos) << r.out;
      for (const char* suffix : kSampleSuffixes) {
        const std::string text = readFile(parts + suffix);
        ASSERT_FALSE(text.empty()) << suffix;  // the run samples from sweep stopAfter on
        EXPECT_EQ(text.back(), '\n') << suffix;
      }
    }
    // Second part: given only the input, the prefix and -resume; killed outright after a later
    // checkpoint, so that lines written after it must be cut away.
    {
      Spawned run({TESSAL_BINARY, input, "-prefix", parts, "-resume"});
      ASSERT_TRUE(waitForCheckpoint(run, parts + ".ckpt", s.killAfter)) << run.wait().out;
      run.signal(SIGKILL);
      EXPECT_EQ(run.wait().status, 128 + SIGKILL);
    }
    const long long killedAt = checkpointSweep(parts + ".ckpt");
    const std::string runId = Checkpoint(parts + ".ckpt").driver.runId;
    ASSERT_EQ(runId.size(), 16u);
    const RunResult last = runTessalBinary({input, "-prefix", parts, "-resume", "-threads", "1"});
    ASSERT_EQ(last.status, 0) << last.out << last.err;

    for (const std::string& suffix : sampleSuffixes(genotype)) {
      EXPECT_EQ(readFile(whole + suffix), readFile(parts + suffix)) << suffix;
    }
    // The .log is the first part's, with a line for every resume, naming the run that every part
    // continues.
    const std::vector<std::string> log = readLines(parts + ".log");
    const std::vector<std::string> first = readLines(whole + ".log");
    ASSERT_EQ(log.size(), first.size() + 2);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), log.begin()));
    EXPECT_EQ(log[log.size() - 2].rfind("resumed from sweep ", 0), 0u) << log[log.size() - 2];
    EXPECT_NE(log[log.size() - 2].find(" of run " + runId), std::string::npos) << log[log.size() - 2];
    EXPECT_EQ(log.back(), "resumed from sweep " + std::to_string(killedAt) + " of run " + runId);
  }
}

// Every way a resume can fail leaves every file as it was.
TEST(Resume, ACheckpointThatDoesNotFitIsRefusedAndNothingIsTouched) {
  TempDir dir;
  const std::string text = readFile(kExamples + "haplotypes.txt");
  const std::string input = dir.write("h.txt", text);
  const std::string prefix = dir.path() + "/run";
  const std::vector<std::string> options{"-burnin", "2", "-iter", "4", "-thin", "2", "-nChains", "2", "-seed", "3"};
  std::vector<std::string> first{input, "-prefix", prefix, "-checkpoint", "3"};
  first.insert(first.end(), options.begin(), options.end());
  ASSERT_EQ(runTessalBinary(first).status, 0);
  const std::string ckpt = prefix + ".ckpt";
  const std::string image = readFile(ckpt);
  ASSERT_EQ(checkpointSweep(ckpt), 6);

  auto rewrite = [](const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::vector<std::string> extra;
    const char* message;
  };
  std::string flipped = image;
  flipped[flipped.size() / 2] ^= 0x20;
  // The same data with its first two haplotypes swapped.
  std::vector<std::string> lines = readLines(input);
  ASSERT_NE(lines[3], lines[4]);
  std::swap(lines[3], lines[4]);
  std::string otherData;
  for (const std::string& line : lines) otherData += line + "\n";
  // Another run of the same data and options with another seed, under its own prefix: its sample
  // files have the lengths of this run's but other bytes.
  const std::string other = dir.path() + "/other";
  std::vector<std::string> second{input, "-prefix", other, "-checkpoint", "3"};
  second.insert(second.end(), options.begin(), options.end() - 1);
  second.push_back("4");
  ASSERT_EQ(runTessalBinary(second).status, 0);
  const std::vector<Case> cases = {
      {"no checkpoint", [&] { std::filesystem::remove(ckpt); }, {}, "there is no checkpoint "},
      {"a folder",
       [&] {
         std::filesystem::remove(ckpt);
         std::filesystem::create_directory(ckpt);
       },
       {},
       "is not a regular file"},
      {"a FIFO",
       [&] {
         std::filesystem::remove(ckpt);
         ASSERT_EQ(mkfifo(ckpt.c_str(), 0600), 0);
       },
       {},
       "is not a regular file"},
      {"the sample files of another run",
       [&] {
         for (const char* s : kSampleSuffixes) std::filesystem::copy_file(other + s, prefix + s, std::filesystem::copy_options::overwrite_existing);
       },
       {},
       "is not the file the checkpoint was written with (its first "},
      {"a byte changed within the recorded length",
       [&] {
         std::string rho = readFile(prefix + ".rho");
         rho[rho.size() / 3] = rho[rho.size() / 3] == '1' ? '2' : '1';
         rewrite(prefix + ".rho", rho);
       },
       {},
       ".rho is not the file the checkpoint was written with"},
      {"truncated", [&] { rewrite(ckpt, image.substr(0, image.size() / 2)); }, {}, "is truncated or corrupt"},
      {"a byte changed", [&] { rewrite(ckpt, flipped); }, {}, "is corrupt (its checksum does not match)"},
      {"other options", [] {}, {"-temp", "1.2"}, "written for other data or other options"},
      {"other seed", [] {}, {"-seed", "4"}, "written for other data or other options"},
      {"other data", [&] { rewrite(input, otherData); }, {}, "written for other data or other options"},
      {"a shorter sample file",
       [&] { std::filesystem::resize_file(prefix + ".rho", std::filesystem::file_size(prefix + ".rho") / 2); },
       {},
       "is shorter than when the checkpoint was written"},
  };
  const std::vector<std::string> files{".log", ".rho", ".rhoBackg", ".rec", ".hotsp", ".monitor", ".ckpt"};
  std::map<std::string, std::string> original;
  for (const std::string& f : files) original[f] = readFile(prefix + f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Only regular files are read: a FIFO would wait for a writer.
    auto contents = [&](const std::string& f) {
      return std::filesystem::is_regular_file(prefix + f) ? readFile(prefix + f) : std::string("(not a file)");
    };
    std::map<std::string, std::string> before;
    for (const std::string& f : files) before[f] = contents(f);
    std::vector<std::string> command{input, "-prefix", prefix, "-resume"};
    command.insert(command.end(), c.extra.begin(), c.extra.end());
    const RunResult r = runTessalBinary(command);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit."), std::string::npos) << r.out;
    for (const std::string& f : files) EXPECT_EQ(contents(f), before[f]) << f;
    // Put everything back for the next case.
    if (!std::filesystem::is_regular_file(ckpt)) std::filesystem::remove(ckpt);
    for (const std::string& f : files) rewrite(prefix + f, original[f]);
    rewrite(input, text);
  }
  // Unspoilt, the same checkpoint resumes (from the last sweep: nothing is left to run), also with
  // its options given again and the seed left to the checkpoint.
  std::vector<std::string> again{input, "-prefix", prefix, "-resume"};
  again.insert(again.end(), options.begin(), options.end() - 2);
  const RunResult r = runTessalBinary(again);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(prefix + ".rho"), original[".rho"]);
  // A fresh run under the prefix drops the checkpoint, which no longer matches its files.
  std::vector<std::string> fresh{input, "-prefix", prefix};
  fresh.insert(fresh.end(), options.begin(), options.end());
  ASSERT_EQ(runTessalBinary(fresh).status, 0);
  EXPECT_FALSE(fileExists(ckpt));
}

// A run with -f1 resumes only with the same -f1: given again with another value, or left out of
// options given again, it is refused; a run without it refuses one.
TEST(Resume, TheFixedConversionRatioMustMatch) {
  TempDir dir;
  const std::string input = dir.write("h.txt", readFile(kExamples + "haplotypes.txt"));
  const std::vector<std::string> options{"-burnin", "2", "-iter", "4", "-thin", "2", "-nChains", "2"};
  struct Case {
    std::vector<std::string> first, resume;
    bool repeat;  // the resume gives the other options again
    bool refused;
  };
  const std::vector<Case> cases = {
      {{"-f1", "0"}, {"-f1", "0.5"}, true, true},
      {{"-f1", "0"}, {}, true, true},
      {{"-f1", "3"}, {"-f1Mean", "3"}, true, true},
      {{}, {"-f1", "0"}, true, true},
      {{"-f1", "0"}, {"-f1", "0"}, true, false},
      {{"-f1", "0"}, {}, false, false},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string prefix = dir.path() + "/run" + std::to_string(k);
    std::vector<std::string> first{input, "-prefix", prefix, "-checkpoint", "3", "-seed", "3"};
    first.insert(first.end(), options.begin(), options.end());
    first.insert(first.end(), c.first.begin(), c.first.end());
    ASSERT_EQ(runTessalBinary(first).status, 0) << k;
    const std::string rho = readFile(prefix + ".rho"), image = readFile(prefix + ".ckpt");
    std::vector<std::string> again{input, "-prefix", prefix, "-resume"};
    if (c.repeat) again.insert(again.end(), options.begin(), options.end());
    again.insert(again.end(), c.resume.begin(), c.resume.end());
    const RunResult r = runTessalBinary(again);
    EXPECT_EQ(r.status, c.refused ? 1 : 0) << k << r.out;
    EXPECT_EQ(r.out.find("written for other data or other options") != std::string::npos, c.refused) << k << r.out;
    EXPECT_EQ(readFile(prefix + ".rho"), rho) << k;
    if (c.refused) {
      EXPECT_EQ(readFile(prefix + ".ckpt"), image) << k;
    }
  }
}

// After a power loss the checkpoint on disk must never be ahead of the sample files it describes:
// every sample file is synced before the checkpoint is renamed into place, and the folder after.
// The system calls are watched with strace.
TEST(Checkpoint, SampleFilesAndFolderAreSyncedAroundTheRename) {
  if (runCommand({"strace", "-V"}).status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const std::string input = dir.write("h.txt", readFile(kExamples + "haplotypes.txt"));
  const std::string prefix = dir.path() + "/run", trace = dir.path() + "/trace";
  // LeakSanitizer cannot work under ptrace: the sanitizer build's leak check is left to the other runs.
  const RunResult r = runCommand({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", trace, "-e", "trace=openat,fsync,fdatasync,rename", TESSAL_BINARY,
                                  input, "-prefix", prefix, "-checkpoint", "2", "-burnin", "0", "-iter", "6", "-thin",
                                  "2", "-nChains", "1", "-seed", "1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The text between `from` and the next `to` after it in `line`, or "" when there is none.
  auto between = [](const std::string& line, const std::string& from, const std::string& to) {
    const std::size_t a = line.find(from);
    if (a == std::string::npos) return std::string();
    const std::size_t b = line.find(to, a + from.size());
    return b == std::string::npos ? std::string() : line.substr(a + from.size(), b - a - from.size());
  };
  // What a call returned: the number after the last "= ".
  auto result = [](const std::string& line) { return line.substr(line.rfind("= ") + 2); };
  std::map<std::string, std::string> fdPath;  // open descriptor -> path ("/" for the folder)
  std::set<std::string> syncedSince;         // paths synced since the last rename
  int renames = 0;
  bool folderPending = false;
  for (const std::string& line : readLines(trace)) {
    if (line.find("openat(AT_FDCWD, \"") != std::string::npos && line.find("= -1") == std::string::npos) {
      const std::string path = between(line, "openat(AT_FDCWD, \"", "\"");
      const bool folder = line.find("O_DIRECTORY") != std::string::npos;
      fdPath[result(line)] = folder ? (path == dir.path() ? "/" : "other folder") : path;
    } else if ((line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) &&
               result(line) == "0") {
      const std::string fd = between(line, "sync(", ")");
      syncedSince.insert(fdPath[fd]);
      if (fdPath[fd] == "/") folderPending = false;
    } else if (line.find("rename(\"") != std::string::npos && result(line) == "0" &&
               between(line, "\", \"", "\"") == prefix + ".ckpt") {
      EXPECT_FALSE(folderPending) << "the folder was not synced after rename " << renames;
      for (const char* s : kSampleSuffixes) {
        EXPECT_EQ(syncedSince.count(prefix + s), 1u) << s << " not synced before rename " << renames + 1;
      }
      EXPECT_EQ(syncedSince.count(prefix + ".ckpt.tmp"), 1u);
      syncedSince.clear();
      folderPending = true;
      ++renames;
    }
  }
  EXPECT_EQ(renames, 3);
  EXPECT_FALSE(folderPending) << "the folder was not synced after the last rename";
}

TEST(Progress, OnlyOnATerminalUnlessForcedAndNeverInTheFiles) {
  const std::vector<std::string> options{"-burnin", "3", "-iter", "3", "-thin", "3", "-nChains", "2", "-seed", "9"};
  struct Case {
    std::vector<std::string> flags;
    bool shown;
  };
  // Standard error is a file here, not a terminal. The last of -progress and -quiet holds.
  const std::vector<Case> cases = {{{}, false}, {{"-progress"}, true}, {{"-quiet"}, false}, {{"-quiet", "-progress"}, true},
                                   {{"-progress", "-quiet"}, false}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = dir.write("h.txt", readFile(kExamples + "haplotypes.txt"));
    std::vector<std::string> command{input};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), c.flags.begin(), c.flags.end());
    const RunResult r = runTessalBinary(command);
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.shown) {
      EXPECT_NE(r.err.find("\rsweep 6/6 sampling"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("sweeps/s"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("exchanges "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.out.find("sweeps/s"), std::string::npos);
    for (const char* suffix : kSampleSuffixes) EXPECT_EQ(readFile(input + suffix).find("sweeps/s"), std::string::npos);
  }
}

}  // namespace
