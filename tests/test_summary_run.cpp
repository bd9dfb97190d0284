// tessal-summary on real runs of Tessal (the bundled examples), its -plot pictures, and the
// installed programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "stats.h"
#include "summary/plot.h"
#include "summary_fixtures.h"

namespace {

// Ends in a slash, so a bare example name can be appended to it.
const std::string kExamples = std::string(TESSAL_SOURCE_DIR) + "/examples/";

// Runs Tessal briefly on a copy of an example in its own folder and returns the prefix. Shorter in
// the sanitizer build, whose chain checks itself around every move.
std::string runExample(const TempDir& dir, const std::string& example, const std::string& seed) {
  // The seed names the folder, so two runs of one example in the same TempDir must differ in seed.
  // With a repeated seed, copy_file would throw because the copy already exists.
  const std::string folder = dir.path() + "/seed" + seed;
  std::filesystem::create_directory(folder);
  const std::string input = folder + "/" + example;
  std::filesystem::copy_file(kExamples + example, input);
  std::vector<std::string> args = {input, "-seed", seed, "-nChains", "2"};
  // Each length sets how many samples a run keeps: 200 iterations thinned by 10 give 20, and 10
  // thinned by 5 give 2 under the sanitizer.
  const std::vector<std::string> length =
      underSanitizer() ? std::vector<std::string>{"-burnin", "2", "-iter", "10", "-thin", "5"}
                       : std::vector<std::string>{"-burnin", "20", "-iter", "200", "-thin", "10"};
  args.insert(args.end(), length.begin(), length.end());
  const RunResult r = runTessalBinary(args);
  // ASSERT_EQ returns without a value and cannot be used in a function that returns a string. A
  // failed run is therefore recorded here, and the caller still gets the prefix.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // With no -prefix given, the input's own path is the prefix: the callers append suffixes such as
  // .rho to it.
  return input;
}

RunResult runSummaryBinary(const std::vector<std::string>& args) {
  std::vector<std::string> command = {TESSAL_SUMMARY_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(command);
}

// A newline at the end of the text adds no empty last element, so the size equals the number of
// records a command printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// One line of the .rho file is not a sample, hence the 1 taken off. The file needs at least that
// line, since the subtraction is unsigned.
std::size_t samplesOf(const std::string& prefix) { return readLines(prefix + ".rho").size() - 1; }

bool headerSays(const Table& t, const std::string& text) {
  for (const std::string& c : t.comments) {
    if (c.find(text) != std::string::npos) return true;
  }
  return false;
}

// Every table starts with its comment lines: the program, the runs, the burn-in.
void expectProvenance(const Table& t, std::size_t runs) {
  // Guards the indexing of the first two comments below. In a helper, ASSERT leaves only the
  // helper, so the calling test goes on after a failure here. Two runs need at least 5 comment
  // lines.
  ASSERT_GE(t.comments.size(), 3 + runs);
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // the text. TESSAL_VERSION is joined to its neighbours at compile time and has to be a string
  // literal.
  EXPECT_EQ(t.comments[0].rfind("# tessal-summary " TESSAL_VERSION ": ", 0), 0u) << t.comments[0];
  EXPECT_EQ(t.comments[1].rfind("# runs: " + std::to_string(runs) + ", samples kept: ", 0), 0u)
      << t.comments[1];
  EXPECT_TRUE(headerSays(t, "Tessal had already left out its own -burnin sweeps"));
}

// Runs the haplotype example under two seeds, summarises both runs together under a separate -out
// prefix, then reads each table back. Cells are compared as text where the exact value is known,
// and otherwise parsed and checked for order, range or agreement between columns.
TEST(SummaryRun, ReplicateHaplotypeRunsGiveEveryTable) {
  TempDir dir;
  const std::string a = runExample(dir, "haplotypes.txt", "1");
  const std::string b = runExample(dir, "haplotypes.txt", "2");
  const std::string out = dir.path() + "/both";
  const RunResult r = runSummaryBinary({a, b, "-out", out, "-Ne", "10000"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Written: " + out + ".map.tsv " + out + ".hotspots.tsv " + out + ".summary.tsv " +
                       out + ".trace.tsv\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fileExists(out + ".phased.tsv"));  // haplotype data

  const Table map = readTable(out + ".map.tsv");
  expectProvenance(map, 2);
  ASSERT_EQ(map.columns.size(), 16u);
  // A row stands for the gap between two neighbouring markers, so 24 markers give 23 rows. The
  // first row starts at the first marker and row 22 ends at the last.
  ASSERT_EQ(map.rows.size(), 23u);  // 24 markers
  EXPECT_EQ(map.at(0, "left_bp"), "557");
  EXPECT_EQ(map.at(22, "right_bp"), "18788");
  for (std::size_t g = 0; g < map.rows.size(); ++g) {
    ASSERT_EQ(map.rows[g].size(), 16u);
    // Each gap begins where the one before it ended. The first has no predecessor, and its left
    // end is checked above.
    if (g > 0) {
      EXPECT_EQ(map.at(g, "left_bp"), map.at(g - 1, "right_bp"));
    }
    const double lo = std::stod(map.at(g, "rate_q025")), median = std::stod(map.at(g, "rate_median")),
                 hi = std::stod(map.at(g, "rate_q975")), p = std::stod(map.at(g, "hotspot_probability"));
    EXPECT_LE(lo, median);
    EXPECT_LE(median, hi);
    EXPECT_GT(lo, 0);
    // The divisor is the -Ne passed above and must change with it: a median of 400 should give 400
    // * 25 / 10000 = 1. The tolerance grows with the median because both numbers are read back
    // from text.
    EXPECT_NEAR(std::stod(map.at(g, "cM_per_Mb_median")), median * 25 / 10000, 1e-5 * median);
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 1);
  }

  const Table summaryTable = readTable(out + ".summary.tsv");
  expectProvenance(summaryTable, 2);
  EXPECT_EQ(summaryTable.columns,
            (std::vector<std::string>{"quantity", "mean", "median", "q025", "q975", "ess", "rhat"}));
  ASSERT_EQ(summaryTable.rows.size(), 7u);
  EXPECT_EQ(summaryTable.at(6, "quantity"), "log_prior");
  for (std::size_t i = 0; i < 7; ++i) {
    // Both runs keep 20 samples (2 in the sanitizer build, too few for the diagnostics).
    if (!underSanitizer() && summaryTable.at(i, "quantity") != "hotspot_count") {
      // A cell that holds no number fails the test too: stod throws on other text, and a NaN is
      // not greater than anything.
      EXPECT_GT(std::stod(summaryTable.at(i, "ess")), 0) << summaryTable.at(i, "quantity");
      EXPECT_GT(std::stod(summaryTable.at(i, "rhat")), 0.9) << summaryTable.at(i, "quantity");
    }
  }

  const Table trace = readTable(out + ".trace.tsv");
  // The trace holds a row for every sample of both runs, so pooling them drops none: 20 + 20 = 40
  // rows at the normal length.
  EXPECT_EQ(trace.rows.size(), samplesOf(a) + samplesOf(b));
  EXPECT_EQ(trace.at(0, "run"), "1");
  EXPECT_EQ(trace.at(trace.rows.size() - 1, "run"), "2");

  const Table hotspots = readTable(out + ".hotspots.tsv");
  expectProvenance(hotspots, 2);
  EXPECT_EQ(hotspots.columns.size(), 13u);
  // No -threshold was passed, so this also pins the default.
  EXPECT_TRUE(headerSays(hotspots, "exceeds 0.5 (-threshold)"));
}

// The phased table of the genotype example: the typed alleles of each pair are the individual's
// genotype, and its missing entries show in lower case.
TEST(SummaryRun, GenotypeRunGivesThePhasedTable) {
  TempDir dir;
  const std::string prefix = runExample(dir, "genotypes.txt", "1");
  const RunResult r = runSummaryBinary({prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Table phased = readTable(prefix + ".phased.tsv");
  expectProvenance(phased, 1);
  ASSERT_EQ(phased.rows.size(), 6u);
  std::vector<std::string> rows;  // the input's allele rows
  for (const std::string& line : readLines(prefix)) {
    // Allele rows are recognised only by a leading letter and a length of 11, one character per
    // marker. The count of 12 asserted below catches an example in which other lines fit that
    // pattern.
    if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])) && line.size() == 11)
      rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), 12u);
  int missing = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string h1 = phased.at(i, "haplotype_1"), h2 = phased.at(i, "haplotype_2");
    ASSERT_EQ(h1.size(), 11u);
    ASSERT_EQ(h2.size(), 11u);
    int untyped = 0;
    for (std::size_t j = 0; j < 11; ++j) {
      // Individual i owns two consecutive input rows: for i = 2 these are rows 4 and 5.
      const char a = rows[2 * i][j], b = rows[2 * i + 1][j];
      // One N is enough to make the marker untyped, and then both haplotypes must show lower case
      // there, even if the other allele was typed.
      if (a == 'N' || b == 'N') {
        ++untyped;
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(h1[j])) &&
                    std::islower(static_cast<unsigned char>(h2[j])));
        continue;
      }
      // The input does not say which haplotype carries which allele, so either order passes. For A
      // and G, both A/G and G/A are accepted and A/A is not.
      EXPECT_TRUE((h1[j] == a && h2[j] == b) || (h1[j] == b && h2[j] == a))
          << "individual " << i << " marker " << j;
    }
    EXPECT_EQ(phased.at(i, "missing_markers"), std::to_string(untyped));
    missing += untyped;
    const double f = std::stod(phased.at(i, "frequency"));
    EXPECT_GT(f, 0);
    EXPECT_LE(f, 1);
  }
  // The sum counts untyped markers per individual, not alleles. It equals the number of N only
  // because no individual has both alleles missing at one marker.
  EXPECT_EQ(missing, 4);  // the example's four N
}

// Tessal on the genotype example as a VCF, then the summary: the phased VCF that bcftools reads
// back holds the input's genotype wherever the input had one, and every missing allele imputed
// and counted in IMP.
TEST(SummaryRun, PhasedVcfKeepsTheInputGenotypes) {
  // `command -v` is built into the shell, so it has to go through sh. Without bcftools the test is
  // skipped, not failed.
  if (runCommand({"sh", "-c", "command -v bcftools"}).status != 0) GTEST_SKIP() << "bcftools is not installed";
  TempDir dir;
  const std::string input = dir.path() + "/genotypes.vcf";
  // The shell provides the redirections, and the single quotes keep paths with spaces in one
  // piece.
  const RunResult converted =
      runCommand({"sh", "-c",
                  "python3 '" + std::string(TESSAL_SOURCE_DIR) + "/tools/tessal_to_vcf.py' --contig chr3 < '" +
                      kExamples + "genotypes.txt' > '" + input + "'"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string prefix = dir.path() + "/run";
  std::vector<std::string> args = {input, "-prefix", prefix, "-seed", "3", "-nChains", "2"};
  const std::vector<std::string> length = underSanitizer()
                                              ? std::vector<std::string>{"-burnin", "2", "-iter", "10", "-thin", "5"}
                                              : std::vector<std::string>{"-burnin", "20", "-iter", "200", "-thin", "10"};
  args.insert(args.end(), length.begin(), length.end());
  const RunResult run = runTessalBinary(args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(fileExists(prefix + ".sites.tsv"));
  const RunResult summary = runSummaryBinary({prefix});
  ASSERT_EQ(summary.status, 0) << summary.out << summary.err;

  // bcftools repeats the bracketed part for each sample, so a site becomes one line of
  // tab-separated fields: the position, then six samples, seven fields in all.
  const std::string format = "%CHROM:%POS[\t%SAMPLE=%GT]\n";
  const RunResult before = runCommand({"bcftools", "query", "-f", format, input});
  const RunResult after = runCommand({"bcftools", "query", "-f", "%CHROM:%POS[\t%SAMPLE=%GT/%IMP]\n",
                                      prefix + ".phased.vcf.gz"});
  ASSERT_EQ(before.status, 0) << before.err;
  ASSERT_EQ(after.status, 0) << after.err;
  const std::vector<std::string> in = lines(before.out), out = lines(after.out);
  ASSERT_EQ(in.size(), 11u);
  ASSERT_EQ(out.size(), in.size());
  int imputed = 0;
  for (std::size_t j = 0; j < in.size(); ++j) {
    const std::vector<std::string> a = tabFields(in[j]), b = tabFields(out[j]);
    ASSERT_EQ(a.size(), 7u);
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(a[0], b[0]);
    for (std::size_t s = 1; s < a.size(); ++s) {
      SCOPED_TRACE(a[0] + " " + a[s] + " against " + b[s]);
      // "name=x/y" against "name=x|y/IMP"
      const std::size_t eq = a[s].find('=');
      // Comparing the text up to the equals sign shows that both fields belong to the same sample,
      // and makes eq valid as an offset into b[s] as well.
      ASSERT_EQ(b[s].substr(0, eq + 1), a[s].substr(0, eq + 1));
      // The fixed offsets rely on one-character alleles. In "name=0|1/0" the alleles stand at eq +
      // 1 and eq + 3, the phase mark at eq + 2, and IMP starts at eq + 5.
      const char x = a[s][eq + 1], y = a[s][eq + 3];
      const char p = b[s][eq + 1], q = b[s][eq + 3];
      ASSERT_EQ(b[s][eq + 2], '|');
      // Each comparison adds 0 or 1: "0/1" gives 0, "./1" gives 1 and "./." gives 2.
      const int missing = (x == '.') + (y == '.');
      EXPECT_EQ(b[s].substr(eq + 5), std::to_string(missing));
      imputed += missing;
      EXPECT_TRUE(p == '0' || p == '1');
      EXPECT_TRUE(q == '0' || q == '1');
      // Meaningful only when exactly one allele is missing, the one branch that uses it. For "0/."
      // the phased pair must contain a 0, so 1|1 fails. With both missing, any pair of 0 and 1 is
      // accepted.
      const char observed = x == '.' ? y : x;
      if (missing == 0) {
        EXPECT_TRUE((p == x && q == y) || (p == y && q == x));
      } else if (missing == 1) {
        EXPECT_TRUE(p == observed || q == observed);
      }
    }
  }
  EXPECT_EQ(imputed, 4);  // the example's four N
}

// Two loci, so that the map has a break, and two replicate runs, so that the trace has two colours.
std::vector<std::string> twoLocusRuns(const TempDir& dir) {
  std::vector<std::string> prefixes;
  for (const char* name : {"a", "b"}) {
    HandRun run = haplotypeRun();
    run.data = "2 h\n2 3 ACG ATG 100 200 400\n2 3 ACG ATG 1000 1500 2500\n";
    // One midpoint per gap, two for each locus: (100 + 200) / 2 = 150, (200 + 400) / 2 = 300, then
    // 1250 and 2000. The gap between the loci has none.
    run.midpoints = {"150", "300", "1250", "2000"};
    for (HandSample& s : run.samples) {
      // Every sample needs a value for each gap, so the two gaps of the second locus are appended
      // after those already there.
      s.rate.insert(s.rate.end(), {50, 60});
      s.backg.insert(s.backg.end(), {50, 60});
    }
    prefixes.push_back(run.write(dir, name));
  }
  return prefixes;
}

// Compares the first eight bytes with the PNG signature. A shorter file yields a shorter string
// and is simply unequal.
bool isPng(const std::string& path) {
  const std::string head = readFile(path).substr(0, 8);
  return head == std::string("\x89PNG\r\n\x1a\n", 8);
}

TEST(SummaryRun, PlotDrawsTheMapAndTheTraces) {
  const std::string python = summary::plotInterpreter();
  if (runCommand({python, "-c", "import matplotlib"}).status != 0) {
    GTEST_SKIP() << "matplotlib cannot be imported by " << python;
  }
  TempDir dir;
  const std::vector<std::string> runs = twoLocusRuns(dir);
  const std::string out = dir.path() + "/plots";
  const RunResult r = runSummaryBinary({runs[0], runs[1], "-plot", "-out", out});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Plots drawn by " + python + " "), std::string::npos) << r.out;
  for (const char* png : {".map.png", ".trace.png"}) {
    EXPECT_TRUE(isPng(out + png)) << png;
    // The signature alone would let a file cut off after its first bytes pass, so the size is
    // checked as well.
    EXPECT_GT(std::filesystem::file_size(out + png), 10000u) << png;
  }
  // The trace's legend names each run by its prefix, without the folder they share.
  const RunResult names = runCommand(
      {python, "-c",
       "import sys; sys.path.insert(0, sys.argv[1]); import tessal_summary_plot as p; "
       "print(sorted(p.run_names(sys.argv[2]).items()))",
       std::filesystem::path(summary::plotScript()).parent_path().string(), out + ".trace.tsv"});
  ASSERT_EQ(names.status, 0) << names.err;
  // The prefixes end in /a and /b inside one temporary folder, so only the last part is left.
  // Sorting makes the printed order independent of the dictionary's.
  EXPECT_EQ(names.out, "[(1, 'a'), (2, 'b')]\n");
}

// Without matplotlib, or without the interpreter, -plot says what to install and fails after
// writing the tables.
TEST(SummaryRun, PlotWithoutMatplotlibSaysWhatToInstall) {
  TempDir dir;
  const std::vector<std::string> runs = twoLocusRuns(dir);
  struct Case {
    std::string interpreter;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir.path() + "/no-such-python", "Cannot draw the plots: " + dir.path() +
                                           "/no-such-python cannot be run. Install python3 "
                                           "and python3-matplotlib"}};
  // Debian's interpreter without its site packages cannot import Debian's matplotlib.
  const std::string bare = dir.write("bare-python", "#!/bin/sh\nexec /usr/bin/python3 -S \"$@\"\n");
  // The wrapper is run as a program, which needs the execute bit. It packs the -S option into a
  // single path that TESSAL_PYTHON can hold.
  chmod(bare.c_str(), 0755);
  // The second case is added only if the import really fails here; otherwise the expected message
  // would not apply.
  if (fileExists("/usr/bin/python3") && runCommand({bare, "-c", "import matplotlib"}).status != 0) {
    cases.push_back(
        {bare,
         "Cannot draw the plots: matplotlib cannot be imported by " + bare +
             ". Install python3-matplotlib (apt-get install python3-matplotlib; scripts/deps.sh does)"});
  }
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so the variable is set just around the run and
    // removed before the results are checked.
    setenv("TESSAL_PYTHON", c.interpreter.c_str(), 1);
    const SummaryResult r = runSummaryTool({runs[0], "-plot"});
    unsetenv("TESSAL_PYTHON");
    EXPECT_EQ(r.status, 1) << c.interpreter;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The tables must be there although the status is 1, since a failed plot comes after they are
    // written.
    EXPECT_TRUE(fileExists(runs[0] + ".map.tsv"));
    EXPECT_FALSE(fileExists(runs[0] + ".map.png"));
  }
}

// `cmake --install` puts both programs in bin/ and the plot script in share/tessal/, where the
// installed tessal-summary finds it.
TEST(SummaryRun, InstalledProgramsFindTheirPlotScript) {
  TempDir prefix;
  // `cmake --install` takes the build folder, which is assumed to be the one that directly holds
  // the Tessal binary.
  const std::string build = std::filesystem::path(TESSAL_BINARY).parent_path().string();
  const RunResult install = runCommand({"cmake", "--install", build, "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string bin = prefix.path() + "/bin/";
  EXPECT_TRUE(fileExists(bin + "Tessal"));
  ASSERT_TRUE(fileExists(bin + "tessal-summary"));
  const std::string script = prefix.path() + "/share/tessal/tessal_summary_plot.py";
  ASSERT_TRUE(fileExists(script));

  // The skip comes after the install checks, so those count even where matplotlib is not
  // available.
  const std::string python = summary::plotInterpreter();
  if (runCommand({python, "-c", "import matplotlib"}).status != 0) {
    GTEST_SKIP() << "matplotlib cannot be imported by " << python;
  }
  TempDir dir;
  const std::vector<std::string> runs = twoLocusRuns(dir);
  const RunResult r = runCommand({bin + "tessal-summary", runs[0], "-plot"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The message names the script that was used. Matching the path under the temporary prefix shows
  // that the installed copy ran, not the one in the source tree.
  EXPECT_NE(r.out.find("Plots drawn by " + python + " " + script + "."), std::string::npos) << r.out;
  EXPECT_TRUE(isPng(runs[0] + ".map.png"));
}

}  // namespace
