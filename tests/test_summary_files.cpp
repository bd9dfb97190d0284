// tessal-summary's reading of a run: strict sample files, the data read with Tessal's loader and
// checked against the files' headers, samples matched by sweep, half-written ends dropped with a
// warning, replicate runs checked against each other, and the command line. Every refusal is
// one row of a table with its exit status and a stable piece of its message.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "summary_fixtures.h"

namespace {

// Only the first match changes, so the text given as `from` decides which line of a sample file is
// damaged. Text that isn't there throws instead of returning the input as it was, since a case
// whose damage never happened would otherwise test an intact file. The text is taken by value, so
// the caller's copy stays whole for the next case.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture text lacks " + from);
  return text.replace(at, from.size(), to);
}

// One damaged run and what the tool must make of it. Status 1 is a refusal that leaves no map
// table; status 0 means the run is still summarised, with the message as a warning and the last
// sample dropped.
struct FileCase {
  const char* what;
  const char* suffix;  // the file changed; "" for the data
  // Gets the file's whole text and returns what is written in its place; null means the file is
  // deleted instead.
  std::function<std::string(const std::string&)> change;
  int status;
  const char* message;  // with PREFIX standing for the run's prefix
};

// Each pass searches again from the start of the message, so the loop ends only because the
// inserted prefix does not itself contain the word PREFIX.
std::string withPrefix(std::string message, const std::string& prefix) {
  for (std::size_t at; (at = message.find("PREFIX")) != std::string::npos;) message.replace(at, 6, prefix);
  return message;
}

// Sample-file headers give the gap midpoints in full; those of runs made before, rounded to six
// significant digits, still match their data.
TEST(SummaryFiles, MidpointsInFullOrAsEarlierRunsRoundedThem) {
  HandRun run = haplotypeRun();
  // The gaps have midpoints (31200100 + 31200200) / 2 = 31200150 and (31200200 + 31200401) / 2 =
  // 31200300.5. The odd last position gives the half that a header in full has to carry.
  run.data = "1 h 2 3 ACG ATG 31200100 31200200 31200401\n";
  // The hand-made stretches lie a few hundred bp from the origin, nowhere near markers at 31.2 Mb.
  for (HandSample& s : run.samples) s.hotspots.clear();
  struct Case {
    std::vector<std::string> midpoints;
    int status;
  };
  // To six significant digits 31200150 becomes 3.12002e+07 and 31200300.5 becomes 3.12003e+07, so
  // the second header is accepted although it is off by tens of bp. The third is off by only half
  // a bp but is written with eight digits, so the allowance for rounded headers does not cover it.
  for (const Case& c : {Case{{"31200150", "31200300.5"}, 0}, Case{{"3.12002e+07", "3.12003e+07"}, 0},
                        Case{{"31200150", "31200300"}, 1}}) {
    run.midpoints = c.midpoints;
    TempDir dir;
    const std::string prefix = run.write(dir);
    const SummaryResult r = runSummaryTool({prefix});
    EXPECT_EQ(r.status, c.status) << c.midpoints[1] << "\n" << r.out;
    // Only the refused header has a message to look for; it must show the header's value and the
    // data's value at full precision, or the two would look equal.
    if (c.status != 0) {
      EXPECT_NE(r.out.find("the midpoint of gap 2 is 31200300 in its header but 31200300.5 in the data"),
                std::string::npos)
          << r.out;
    }
  }
}

TEST(SummaryFiles, MalformedAndTruncatedFiles) {
  const HandRun run = haplotypeRun();
  // The inner lambda outlives this call inside a FileCase, so it captures by value; references to
  // `from` and `to` would dangle. The copied pointers stay valid because the cases pass string
  // literals.
  auto replace = [](const char* from, const char* to) {
    return [=](const std::string& text) { return replaceOnce(text, from, to); };
  };
  // Cutting one byte removes just the final newline. The line then still looks complete, but the
  // reader must treat it as unfinished, because a number at its end could have lost digits.
  auto cutLast = [](std::size_t bytes) {
    return [=](const std::string& text) { return text.substr(0, text.size() - bytes); };
  };
  const std::vector<FileCase> cases = {
      {"a group loses a field", ".rho", replace("(100 , 50 , 125 , 0.01)", "(100 , 50 , 125)"), 1,
       "PREFIX.rho line 2: group 1 is not (rho , gamma , meanTract , theta): \"(100 , 50 , 125)\"."},
      {"a group is missing", ".rho", replace("\t(400 , 200 , 125 , 0.01)", ""), 1,
       "PREFIX.rho line 2: expected the sweep, f1, f2 and 2 (rho , gamma , meanTract , theta) groups"},
      {"a rate is not a number", ".rho", replace("(200 ,", "(2x0 ,"), 1,
       "PREFIX.rho line 3: the rho of group 1 is not a finite number: \"2x0\"."},
      {"a rate is not finite", ".rho", replace("(200 ,", "(nan ,"), 1,
       "PREFIX.rho line 3: the rho of group 1 is not a finite number: \"nan\"."},
      {"theta differs between gaps", ".rho", replace("125 , 0.01)\n", "125 , 0.05)\n"), 1,
       "PREFIX.rho line 2: theta differs between group 1 and group 2"},
      {"sweeps go backwards", ".rho", replace("20\t1.5", "5\t1.5"), 1,
       "PREFIX.rho line 3: sweep 5 does not come after sweep 10."},
      {"the header is missing", ".rho", [](const std::string&) { return std::string(); }, 1,
       "PREFIX.rho line 1: the header line (the midpoint of every gap) is missing."},
      {"a header midpoint differs", ".rho", replace("150\t300\n", "150\t301\n"), 1,
       "PREFIX.rho: the midpoint of gap 2 is 301 in its header but 300 in the data in PREFIX: the run was "
       "not made from this data."},
      {"the header has a gap too many", ".rhoBackg", replace("150\t300\n", "150\t300\t500\n"), 1,
       "PREFIX.rhoBackg: its header has 3 gap midpoints, but the data in PREFIX has 2 gaps"},
      {"a background row is short", ".rhoBackg", replace("20\t150\t450", "20\t150"), 1,
       "PREFIX.rhoBackg line 3: expected the sweep and 2 background rates"},
      {"the monitor header is another", ".monitor", replace("log-likelihood", "loglik"), 1,
       "PREFIX.monitor line 1: expected the header \"iterations<TAB>log-prior<TAB>log-likelihood<TAB>sum\"."},
      {"a monitor row lacks its sum", ".monitor", replace("\t-5\t-20\t-25", "\t-5\t-20"), 1,
       "PREFIX.monitor line 2: expected the sweep, the log-prior, the log-likelihood and their sum"},
      {"a hotspot block is not closed", ".hotsp", replace("150\t250\t50\n\n", "150\t250\t50\n"), 1,
       "PREFIX.hotsp line 5: expected the empty line that closes the block of sweep 20 (1 hotspots)."},
      {"a hotspot ends before it starts", ".hotsp", replace("150\t250\t50", "250\t150\t50"), 1,
       "PREFIX.hotsp line 4: the hotspot ends before it starts."},
      {"a hotspot line lacks its heat", ".hotsp", replace("150\t250\t50", "150\t250"), 1,
       "PREFIX.hotsp line 4: expected hotspot 1 of 1 of sweep 20"},
      {"a sample is missing inside one file", ".hotsp", replace("20\t1\n150\t250\t50\n\n", ""), 1,
       "PREFIX.rho line 3 holds sweep 20, which PREFIX.hotsp lacks: the sample files do not belong to one "
       "run."},
      {"a file is missing", ".monitor", nullptr, 1, "Cannot open file PREFIX.monitor: No such file or directory."},
      {"the data cannot be read", "", replace("100 200 400", "100 200"), 1,
       "The data of run PREFIX cannot be read. Input file PREFIX: locus 0: position 3 of 3 is missing"},
      {"no sample yet", ".rho", [](const std::string& t) { return t.substr(0, t.find('\n') + 1); }, 1,
       "Run PREFIX has no sample yet."},
      // Half-written ends: the run goes on without them.
      {"the last .rho line is cut", ".rho", cutLast(5), 0,
       "warning: PREFIX.rho ends in an incomplete line 4 (the run was stopped, or is still running, while "
       "writing "
       "it): dropped."},
      {"the last .hotsp block is cut", ".hotsp", cutLast(1), 0,
       "warning: PREFIX.hotsp ends in an incomplete block (sweep 30, from line 6)"},
      {"the last .monitor line lacks its newline", ".monitor", cutLast(1), 0,
       "warning: PREFIX.monitor ends in an incomplete line 4"},
  };
  for (const FileCase& c : cases) {
    TempDir dir;
    std::map<std::string, std::string> files = run.files();
    std::string prefix;
    // A std::function made from nullptr tests false, which picks out the missing-file case.
    if (c.change) {
      prefix = run.write(dir, "run", {{c.suffix, c.change(files[c.suffix])}});
    } else {
      // The run is written whole first, so the deleted file is its only defect.
      prefix = run.write(dir, "run");
      std::remove((prefix + c.suffix).c_str());
    }
    const SummaryResult r = runSummaryTool({prefix});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(withPrefix(c.message, prefix)), std::string::npos) << c.what << "\n" << r.out;
    if (c.status == 0) {
      // The dropped sample is dropped from every file: two samples are left.
      EXPECT_NE(r.out.find("1 sample(s) after sweep 20 are not in every sample file"), std::string::npos)
          << r.out;
      EXPECT_EQ(readTable(prefix + ".trace.tsv").rows.size(), 2u) << c.what;
    } else {
      // A refusal must come before any output, so that no table is left that could be mistaken for
      // a result.
      EXPECT_FALSE(fileExists(prefix + ".map.tsv")) << c.what;
    }
  }
}

TEST(SummaryFiles, DataComeFromTheInputCopyWhenThereIsOne) {
  TempDir dir;
  const HandRun run = haplotypeRun();
  // The prefix is not the data file: the run left its input beside the sample files.
  const std::string prefix = run.write(dir, "out", {{"", "not an input file"}, {".input.txt", run.data}});
  const SummaryResult r = runSummaryTool({prefix});
  ASSERT_EQ(r.status, 0) << r.out;
  const Table map = readTable(prefix + ".map.tsv");
  ASSERT_EQ(map.rows.size(), 2u);
  EXPECT_EQ(map.at(1, "right_bp"), "400");
  // The table's third comment line has to name the file the positions really came from, not the
  // bare prefix.
  EXPECT_NE(map.comments[2].find("(data " + prefix + ".input.txt)"), std::string::npos) << map.comments[2];
}

// Real positions (1e7 bp and more) cannot be told apart from the six digits of the sample files:
// the table takes them from the data, and the header check compares at the digits printed.
TEST(SummaryFiles, PositionsComeFromTheDataInFull) {
  TempDir dir;
  HandRun run = haplotypeRun();
  run.data = "1 h 2 3 ACG ATG 12345671 12345689 12345702\n";
  // The midpoints are 12345680 and 12345695.5, and both print as 1.23457e+07. Two equal header
  // entries must therefore be accepted, and positions worked back from them would give gaps of no
  // width.
  run.midpoints = {"1.23457e+07", "1.23457e+07"};
  for (HandSample& s : run.samples) s.hotspots.clear();
  const std::string prefix = run.write(dir);
  const SummaryResult r = runSummaryTool({prefix});
  ASSERT_EQ(r.status, 0) << r.out;
  const Table map = readTable(prefix + ".map.tsv");
  EXPECT_EQ(map.at(0, "left_bp"), "12345671");
  EXPECT_EQ(map.at(0, "right_bp"), "12345689");
  EXPECT_EQ(map.at(1, "right_bp"), "12345702");
}

TEST(SummaryFiles, ReplicateRunsMustShareTheirData) {
  struct Case {
    const char* what;
    HandRun other;
    const char* message;
  };
  // Each altered run agrees with its own data, so that only the comparison between runs can refuse
  // it. Moving the last marker from 400 to 500 bp moves the second midpoint from 300 to (200 +
  // 500) / 2 = 350.
  HandRun moved = haplotypeRun();
  moved.data = "1 h 2 3 ACG ATG 100 200 500\n";
  moved.midpoints = {"150", "350"};
  HandRun longer = haplotypeRun();
  longer.data = "1 h 2 4 ACGT ATGA 100 200 400 500\n";
  longer.midpoints = {"150", "300", "450"};
  // A fourth marker makes a third gap, and every sample needs a rate and a background rate for it;
  // without them the run would be refused for its own short rows.
  for (HandSample& s : longer.samples) {
    s.rate.push_back(1);
    s.backg.push_back(1);
  }
  const std::vector<Case> cases = {
      {"a marker moved", moved, "locus 0 has marker 3 at 400 bp against 500 bp."},
      {"a marker more", longer, "locus 0 has 3 markers against 4, so 2 gaps against 3."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string a = haplotypeRun().write(dir, "a");
    const std::string b = c.other.write(dir, "b");
    const SummaryResult r = runSummaryTool({a, b});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find("Runs " + a + " and " + b + " are not replicates of the same data"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(SummaryFiles, BurnInDropsTheLeadingFractionOfEveryRun) {
  TempDir dir;
  const std::string prefix = haplotypeRun().write(dir);
  struct Case {
    const char* fraction;
    std::vector<std::string> sweeps;
  };
  // floor(fraction x 3) samples are dropped.
  const std::vector<Case> cases = {{"0", {"10", "20", "30"}}, {"0.34", {"20", "30"}}, {"0.9", {"30"}}};
  // With three samples, 0.34 x 3 = 1.02 drops one and 0.9 x 3 = 2.7 drops two, so the last sample
  // survives even a large fraction. The cases share one prefix, and each reads the trace table its
  // own call has just rewritten.
  for (const Case& c : cases) {
    const SummaryResult r = runSummaryTool({prefix, "-burnin", c.fraction});
    ASSERT_EQ(r.status, 0) << r.out;
    const Table trace = readTable(prefix + ".trace.tsv");
    std::vector<std::string> sweeps;
    for (std::size_t i = 0; i < trace.rows.size(); ++i) sweeps.push_back(trace.at(i, "sweep"));
    EXPECT_EQ(sweeps, c.sweeps) << c.fraction;
  }
}

TEST(SummaryFiles, CommandLineRefusals) {
  TempDir dir;
  const std::string prefix = haplotypeRun().write(dir);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The prefix names a complete run, so a refusal can only come from the arguments. A burn-in of 1
  // would drop floor(1 x 3) = 3 samples and leave none, which is why the bound is excluded. "0.2x"
  // checks that a number followed by other characters is not read as 0.2, and "-plot" alone that
  // an option does not stand in for a prefix.
  const std::vector<Case> cases = {
      {{}, "Usage: tessal-summary PREFIX [PREFIX ...] [options]"},
      {{"-plot"}, "Usage: tessal-summary PREFIX [PREFIX ...] [options]"},
      {{prefix, "-burnin", "1"}, "Option -burnin needs a fraction from 0 to below 1, not \"1\"."},
      {{prefix, "-burnin", "0.2x"}, "Option -burnin needs a fraction from 0 to below 1, not \"0.2x\"."},
      {{prefix, "-threshold", "-0.1"},
       "Option -threshold needs a probability from 0 to below 1, not \"-0.1\"."},
      {{prefix, "-Ne", "0"}, "Option -Ne needs a positive number, not \"0\"."},
      {{prefix, "-Ne"}, "Option -Ne needs a value."},
      {{prefix, "-out", ""}, "Option -out needs a non-empty output prefix."},
      {{prefix, "-iter", "5"}, "Unrecognized option -iter (tessal-summary -h lists them). Exit."},
      {{prefix, prefix}, "is given twice: its samples would count twice."},
      {{prefix, "-out", dir.path() + "/no/such/folder/x"},
       "Cannot open file " + dir.path() + "/no/such/folder/x.map.tsv: No such file or directory."},
  };
  for (const Case& c : cases) {
    // Usage errors also exit with 1, so the status alone cannot tell these cases apart and the
    // message has to be checked too.
    const SummaryResult r = runSummaryTool(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace
