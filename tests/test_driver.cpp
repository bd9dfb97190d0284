// Whole runs of the program: the .log set-up section, sampling sweeps, the sample files, the
// finish, and identical output whatever the number of cores.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graph/check.h"
#include "main/loader.h"
#include "main/output_files.h"
#include "stats.h"
#include "test_support.h"

namespace {

const std::string kExamples = std::string(TESSAL_SOURCE_DIR) + "/examples/";

std::vector<std::string> suffixes(bool genotype) {
  std::vector<std::string> s = {".log", ".rho", ".rhoBackg", ".rec", ".hotsp", ".monitor"};
  if (genotype) s.push_back(".hap");
  return s;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream s(line);
  for (std::string f; std::getline(s, f, '\t');) out.push_back(f);
  return out;
}

TEST(Run, LogSetUpSectionAndMoveProbabilities) {
  struct Case {
    const char* data;
    const char* probabilities;
  };
  const std::vector<Case> cases = {
      {"1 h 2 3 ACG ATG 100 200 400", "0.6 0 0 0 0 0 0.3 0.1"},
      {"1 h 2 3 ACG ATN 100 200 400", "0.58 0 0.02 0 0 0 0.3 0.1"},
      {"1 g 1 3 ACG ATG 100 200 400", "0.55 0 0 0.05 0 0 0.3 0.1"},
      {"1 g 1 3 ACG ATN 100 200 400", "0.53 0 0.02 0.05 0 0 0.3 0.1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = dir.write("data.txt", c.data);
    RunResult r = runTessalBinary({input, "-burnin", "0", "-iter", "0", "-seed", "5"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> log = readLines(input + ".log");
    auto at = std::find(log.begin(), log.end(), "# chains: 5");
    ASSERT_NE(at, log.end());
    const std::vector<std::string> tail(at, log.end());
    ASSERT_EQ(tail.size(), 15u);
    EXPECT_EQ(tail[1], "delta Temperature: 1.05");
    EXPECT_EQ(tail[2], "beta for chain 0: 1");
    EXPECT_EQ(tail[3], "beta for chain 1: 0.952381");
    EXPECT_EQ(tail[4], "beta for chain 2: 0.907029");
    EXPECT_EQ(tail[5], "beta for chain 3: 0.863838");
    EXPECT_EQ(tail[6], "beta for chain 4: 0.822702");
    EXPECT_EQ(tail[7], "");
    EXPECT_EQ(tail[8], "Initial rho's: ");
    EXPECT_EQ(tail[9].rfind("0\t1\t1\t(", 0), 0u) << tail[9];
    EXPECT_EQ(fields(tail[9]).size(), 5u);  // three leading fields, then one group per gap
    EXPECT_EQ(tail[10], "number of chains: 5");
    EXPECT_EQ(tail[11].rfind("number of threads: ", 0), 0u);
    EXPECT_EQ(tail[12], c.probabilities);
    EXPECT_EQ(tail[13], "");
    EXPECT_EQ(tail[14], "");
  }
}

TEST(Run, SamplesFallOnMultiplesOfThinAfterBurnIn) {
  TempDir dir;
  const std::string input = dir.write("g.txt", readFile(kExamples + "genotypes.txt"));
  RunResult r = runTessalBinary({input, "-burnin", "25", "-iter", "30", "-thin", "10", "-seed", "9", "-nChains", "3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* suffix : {".rho", ".rhoBackg", ".rec", ".monitor"}) {
    std::vector<std::string> lines = readLines(input + suffix);
    if (std::string(suffix) != ".rec") lines.erase(lines.begin());  // header
    ASSERT_EQ(lines.size(), 3u) << suffix;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fields(lines[k])[0], std::to_string(30 + 10 * k)) << suffix;
  }
  const std::vector<std::string> monitor = readLines(input + ".monitor");
  EXPECT_EQ(monitor[0], "iterations\tlog-prior\tlog-likelihood\tsum");
  // One value under each name of the header: the chain at temperature 1.
  const std::vector<std::string> row = fields(monitor[1]);
  ASSERT_EQ(row.size(), 4u);
  EXPECT_NEAR(std::stod(row[1]) + std::stod(row[2]), std::stod(row[3]), 1e-5 * std::fabs(std::stod(row[3])));
  const std::vector<std::string> hotsp = readLines(input + ".hotsp");
  EXPECT_EQ(fields(hotsp[0])[0], "30");
  EXPECT_TRUE(fileExists(input + ".hap"));
  EXPECT_NE(r.out.find("Exchange rates between neighbouring temperature levels"), std::string::npos);
}

// -f1 holds the conversion ratio for the whole run: every sample prints it, the conversion rates
// are f1 times the crossing-over rates (0 at -f1 0), the .log says so and the ratio's move is never
// tried. Without it f1 moves, and the .log says nothing of it.
TEST(Run, FixedConversionRatio) {
  struct Case {
    std::vector<std::string> options;
    const char* logLine;  // nullptr: no line on f1
  };
  const std::vector<Case> cases = {
      {{"-f1", "0"}, "f1: fixed at 0 (no gene conversion)"},
      {{"-f1", "2.5", "-autotune"}, "f1: fixed at 2.5"},
      {{"-f1Mean", "3"}, "f1 prior: exponential with mean 3, cut at 1000"},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string label = c.options.empty() ? "f1 free" : c.options[0] + " " + c.options[1];
    TempDir dir;
    const std::string input = dir.write("g.txt", readFile(kExamples + "genotypes.txt"));
    std::vector<std::string> command{input, "-burnin", "20", "-iter", "40", "-thin", "5", "-nChains", "2", "-seed", "6"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    const RunResult r = runTessalBinary(command);
    ASSERT_EQ(r.status, 0) << label << r.out << r.err;
    const bool fixed = c.options.size() >= 2 && c.options[0] == "-f1";
    std::vector<std::string> rho = readLines(input + ".rho");
    rho.erase(rho.begin());  // header
    ASSERT_EQ(rho.size(), 8u) << label;
    std::set<std::string> f1s;
    for (const std::string& line : rho) {
      const std::vector<std::string> f = fields(line);
      f1s.insert(f[1]);
      // Each gap's group: (rho , gamma , meanTract , theta), gamma being f1 times rho.
      for (std::size_t g = 3; g < f.size(); ++g) {
        double crossing = 0, conversion = 0;
        ASSERT_EQ(std::sscanf(f[g].c_str(), "(%lf , %lf ,", &crossing, &conversion), 2) << f[g];
        EXPECT_NEAR(conversion, std::stod(f[1]) * crossing, 3e-5 * conversion + 1e-12) << label << " " << f[g];
      }
    }
    if (fixed) {
      EXPECT_EQ(f1s, std::set<std::string>{c.options[1]}) << label;
    } else {
      EXPECT_GT(f1s.size(), 1u) << label;
    }
    const std::vector<std::string> log = readLines(input + ".log");
    const auto said = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("f1", 0) == 0; });
    if (c.logLine == nullptr) {
      EXPECT_EQ(said, log.end()) << label;
    } else {
      ASSERT_NE(said, log.end()) << label;
      EXPECT_EQ(*said, c.logLine) << label;
    }
    std::istringstream report(r.out.substr(r.out.find("Acceptance rates")));
    std::string line;
    while (std::getline(report, line) && line.find("conversion ratio") == std::string::npos) {
    }
    std::istringstream row(line.substr(line.find("ratio") + 5));
    long long tried = -1;
    row >> tried;
    EXPECT_EQ(tried == 0, fixed) << label << ": " << line;
  }
}

TEST(Run, NoSampleLeavesHeadersOnlyAndStillFinishes) {
  for (std::vector<std::string> options : {std::vector<std::string>{"-burnin", "0", "-iter", "0"},
                                           std::vector<std::string>{"-burnin", "5", "-iter", "4", "-thin", "10"}}) {
    TempDir dir;
    const std::string input = dir.write("h.txt", readFile(kExamples + "haplotypes.txt"));
    options.insert(options.begin(), input);
    options.insert(options.end(), {"-nChains", "1"});
    RunResult r = runTessalBinary(options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(input + ".monitor"), "iterations\tlog-prior\tlog-likelihood\tsum\n");
    EXPECT_EQ(readFile(input + ".hotsp"), "");
    EXPECT_EQ(readFile(input + ".rec"), "");
    EXPECT_EQ(readLines(input + ".rho").size(), 1u);
    EXPECT_EQ(readLines(input + ".rhoBackg").size(), 1u);
    EXPECT_FALSE(fileExists(input + ".hap"));  // haplotype data has no .hap report
    for (const char* line : {"Number of processors available = ", "Number of threads = ", "wtime: ",
                             "-----mcmc-----\nrunning time: ", "Acceptance rates of the chain at temperature 1"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find("Exchange rates"), std::string::npos);  // one chain never exchanges
  }
}

TEST(Run, HeaderMidpointsCoverEveryLocus) {
  TempDir dir;
  const std::string text = "2 h\n2 3 ACG ATG 100 200 400\n2 3 ACG ATG 1000 1500 2500\n";
  const DataSet two = dataFromText(text);
  std::ostringstream out;
  {
    OutputFiles files(dir.path() + "/two", two, out);
  }
  EXPECT_EQ(readFile(dir.path() + "/two.rho"), "150\t300\t1250\t2000\n");
  EXPECT_EQ(readFile(dir.path() + "/two.rhoBackg"), "150\t300\t1250\t2000\n");
  const DataSet one = dataFromText("1 h 2 3 ACG ATG 100 200 400");
  {
    OutputFiles files(dir.path() + "/one", one, out);
  }
  EXPECT_EQ(readFile(dir.path() + "/one.rho"), "150\t300\n");
}

TEST(Run, UnopenableOutputFilesStopWithStatusOne) {
  {
    TempDir dir;
    const std::string input = dir.write("d.txt", "1 h 2 3 ACG ATG 100 200 400");
    std::filesystem::create_directory(input + ".rec");
    RunResult r = runTessalBinary({input, "-burnin", "0", "-iter", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot open file " + input + ".rec: Is a directory."), std::string::npos) << r.out;
    EXPECT_EQ(readFile(input + ".monitor"), "iterations\tlog-prior\tlog-likelihood\tsum\n");  // opened before
  }
  {
    TempDir dir;
    const std::string input = dir.write("d.txt", "1 g 2 3 ACG ATG ACG ATG 100 200 400");
    std::filesystem::create_directory(input + ".hap");
    RunResult r = runTessalBinary({input, "-burnin", "0", "-iter", "20", "-thin", "10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(input + ".hap can't be opened: Is a directory."), std::string::npos) << r.out;
    EXPECT_EQ(readLines(input + ".rho").size(), 3u);  // the sample files are complete
  }
  // A FIFO in place of an output file would hold the run at its opening: refused before anything
  // is opened, whichever file it is (the .log is the lock's, the first opened).
  for (const char* suffix : {".log", ".rho", ".hap"}) {
    TempDir dir;
    const std::string input = dir.write("d.txt", "1 g 2 3 ACG ATG ACG ATG 100 200 400");
    ASSERT_EQ(mkfifo((input + suffix).c_str(), 0600), 0);
    RunResult r = runTessalBinary({input, "-burnin", "0", "-iter", "20", "-thin", "10"});
    EXPECT_EQ(r.status, 1) << suffix;
    EXPECT_NE(r.out.find("Cannot open file " + input + suffix + ": it is a FIFO"), std::string::npos) << r.out;
    for (const char* other : {".log", ".monitor", ".rho"}) {
      if (std::string(other) == suffix) continue;
      EXPECT_FALSE(std::filesystem::exists(input + other)) << suffix << " " << other;
    }
  }
}

// A file that cannot be written (here a full disk, /dev/full) stops the run at the first flush
// after the failure, with the file and the system's error named; the run never reports success.
TEST(Run, WriteFailuresStopTheRunAtOnce) {
  struct Case {
    const char* suffix;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {".log", {"-burnin", "0", "-iter", "0"}},
      {".rho", {"-burnin", "0", "-iter", "40", "-thin", "10"}},
      {".hotsp", {"-burnin", "0", "-iter", "40", "-thin", "10"}},
      {".hap", {"-burnin", "0", "-iter", "20", "-thin", "10"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = dir.write("d.txt", "1 g 2 3 ACG ATG ACG ATG 100 200 400");
    std::filesystem::create_symlink("/dev/full", input + c.suffix);
    std::vector<std::string> args = {input, "-nChains", "1", "-seed", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = runTessalBinary(args);
    EXPECT_EQ(r.status, 1) << c.suffix;
    EXPECT_NE(r.out.find("Cannot write file " + input + c.suffix + ": No space left on device."), std::string::npos)
        << r.out;
    // Sample files stop at the first sample: no sweep after the failure runs.
    if (std::string(c.suffix) == ".rho") {
      EXPECT_EQ(r.out.find("wtime"), std::string::npos) << r.out;
    }
  }
}

// A second run on the same output prefix while one is running is refused, before it truncates
// anything.
TEST(Run, SecondRunOnTheSamePrefixIsRefused) {
  TempDir dir;
  const std::string input = dir.write("d.txt", "1 h 2 3 ACG ATG 100 200 400");
  const std::string log = "the first run's log\n";
  {
    std::ofstream f(input + ".log");
    f << log;
  }
  const int fd = open((input + ".log").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = runTessalBinary({input, "-burnin", "0", "-iter", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Another run is writing to " + input + ".log"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(input + ".log"), log);
  close(fd);
  r = runTessalBinary({input, "-burnin", "0", "-iter", "0"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// A broken invariant ends the program, but the sample files keep every record written so far.
TEST(RunDeathTest, AFailedCheckFlushesTheSampleFilesFirst) {
  TempDir dir;
  const DataSet data = dataFromText("1 h 2 3 ACG ATG 100 200 400");
  std::ostringstream out;
  OutputFiles files(dir.path() + "/d", data, out);
  files.rho << "42\tpending record\n";
  EXPECT_DEATH(tessalAssertionFailed("a broken invariant", "file", "function"), "Assertion failed: a broken invariant");
  EXPECT_NE(readFile(dir.path() + "/d.rho").find("42\tpending record\n"), std::string::npos);
}

// -prefix moves every output file, the run lock and PREFIX.input.txt (the copy of the data that
// a summary reads its exact positions from) away from the input; the files are those of a run
// without it.
TEST(Run, PrefixPutsEveryOutputFileThere) {
  TempDir dir;
  const std::string text = readFile(kExamples + "genotypes.txt");
  const std::string input = dir.write("g.txt", text);
  std::filesystem::create_directory(dir.path() + "/out");
  const std::string prefix = dir.path() + "/out/run";
  const std::vector<std::string> options = {"-burnin", "0", "-iter", "10", "-thin", "5", "-nChains", "1", "-seed", "8"};
  std::vector<std::string> plain = {input}, moved = {input, "-prefix", prefix};
  plain.insert(plain.end(), options.begin(), options.end());
  moved.insert(moved.end(), options.begin(), options.end());

  RunResult r = runTessalBinary(moved);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& s : suffixes(true)) {
    EXPECT_TRUE(fileExists(prefix + s)) << s;
    EXPECT_FALSE(fileExists(input + s)) << s;
  }
  EXPECT_EQ(readFile(prefix + ".input.txt"), text);

  r = runTessalBinary(plain);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& s : suffixes(true)) EXPECT_EQ(readFile(prefix + s), readFile(input + s)) << s;
  // Under the default prefix the input is its own copy; a prefix naming the input path likewise.
  EXPECT_FALSE(fileExists(input + ".input.txt"));
  moved[2] = input;
  r = runTessalBinary(moved);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fileExists(input + ".input.txt"));
}

TEST(Run, ThePrefixCarriesTheRunLock) {
  TempDir dir;
  const std::string input = dir.write("d.txt", "1 h 2 3 ACG ATG 100 200 400");
  const std::string prefix = dir.path() + "/run";
  {
    std::ofstream f(prefix + ".log");
  }
  const int fd = open((prefix + ".log").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = runTessalBinary({input, "-prefix", prefix, "-burnin", "0", "-iter", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Another run is writing to " + prefix + ".log"), std::string::npos) << r.out;
  EXPECT_FALSE(fileExists(prefix + ".input.txt"));
  // The same input under another prefix is free to run meanwhile.
  r = runTessalBinary({input, "-burnin", "0", "-iter", "0"});
  EXPECT_EQ(r.status, 0) << r.out;
  close(fd);
}

// The same input, options and seed give byte-identical files with one thread, two, and one per
// chain, and pinned to a single core; only the .log's line naming the thread count differs. The
// genotypes run without gene conversion (-f1 0).
TEST(Run, OutputIsIdenticalWhateverTheNumberOfThreads) {
  for (const char* example : {"genotypes.txt", "haplotypes.txt"}) {
    const bool genotype = std::string(example) == "genotypes.txt";
    // Shorter in the sanitizer build, whose chain also checks itself around every move.
    std::vector<std::string> options =
        underSanitizer() ? std::vector<std::string>{"-burnin", "5", "-iter", "15", "-thin", "5", "-seed", "17", "-nChains", "4"}
                         : std::vector<std::string>{"-burnin", "30", "-iter", "60", "-thin", "10", "-seed", "17", "-nChains", "4"};
    if (genotype) options.insert(options.end(), {"-f1", "0"});
    struct Setting {
      std::vector<std::string> before;  // the command up to the input file
      std::vector<std::string> after;   // options after the common ones
      const char* threads;              // the .log's thread count
    };
    const std::vector<Setting> settings = {
        {{TESSAL_BINARY}, {"-threads", "1"}, "1"},
        {{TESSAL_BINARY}, {"-threads", "2"}, "2"},
        {{TESSAL_BINARY}, {"-threads", "4"}, "4"},
        {{"taskset", "-c", "0", TESSAL_BINARY}, {}, "1"},
    };
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::string> inputs;
    for (const Setting& set : settings) {
      dirs.push_back(std::make_unique<TempDir>());
      inputs.push_back(dirs.back()->write(example, readFile(kExamples + example)));
      std::vector<std::string> command = set.before;
      command.push_back(inputs.back());
      command.insert(command.end(), options.begin(), options.end());
      command.insert(command.end(), set.after.begin(), set.after.end());
      RunResult r = runCommand(command);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find(std::string("Number of threads = ") + set.threads + "\n"), std::string::npos) << r.out;
    }
    for (std::size_t k = 1; k < settings.size(); ++k) {
      for (const std::string& s : suffixes(genotype)) {
        std::string first = readFile(inputs[0] + s), other = readFile(inputs[k] + s);
        if (s == ".log") {
          const std::string one = "number of threads: 1\n";
          const std::string mine = std::string("number of threads: ") + settings[k].threads + "\n";
          ASSERT_NE(first.find(one), std::string::npos);
          ASSERT_NE(other.find(mine), std::string::npos);
          first.replace(first.find(one), one.size(), "");
          other.replace(other.find(mine), mine.size(), "");
        }
        EXPECT_EQ(first, other) << example << s << " with " << settings[k].threads << " threads";
      }
    }
  }
}

}  // namespace
