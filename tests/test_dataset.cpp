// Input data file: the data set built from it, the .log section written while reading, and the
// refusal of every malformed file.
#include <gtest/gtest.h>

#include <gsl/gsl_rng.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "graph/rng.h"
#include "main/loader.h"
#include "main/stop.h"
#include "test_support.h"

namespace {

// Feeds small hand-written input files through loadDataSet and compares the data set, the messages
// and the .log with values worked out by hand. The LoadDataSet tests write a file into a TempDir
// and call load(), which runs the loader in this process and gathers everything it produced in one
// Loaded. A test should look at status before data, since a refusal leaves data as it was
// default-constructed. The Binary tests start the program itself instead, because exit status,
// option handling and what happens to an existing .log show only in a whole run.
struct Loaded {
  DataSet data;
  std::string out;
  std::vector<std::string> log;
  int status = -1;  // -1: the data set was built
};

// The settings and the generator get the same seed, so a test can rebuild the generator from that
// number and predict the loader's random draws. A negative seed also sets the second argument of
// setSeed.
Loaded load(const std::string& path, std::int64_t seed = 7) {
  RunSettings s;
  s.inputPath = path;
  s.setSeed(static_cast<std::uint64_t>(seed), seed < 0);
  RngPtr rng = makeRng(static_cast<std::uint64_t>(seed));
  Loaded l;
  std::ostringstream out;
  {
    // Handed over unopened: the loader opens it beside the input. The inner block ends its life
    // before readLines below, as lines still in the stream's buffer would otherwise be absent from
    // l.log.
    std::ofstream log;
    try {
      l.data = loadDataSet(s, rng.get(), log, out);
    } catch (const RunStopped& stop) {
      // The assignment to l.data never happened on this path, so only out, log and status carry
      // information.
      l.status = stop.status;
    }
  }
  l.out = out.str();
  l.log = readLines(path + ".log");
  return l;
}

// The other-nucleotide draw, written out from its table independently of the loader.
char expectedDraw(char allele, double u) {
  // The three nucleotides other than the allele, in the order in which the thirds of (0, 1) select
  // them. For 'A' and u = 0.5 the result is 'G'. Both comparisons with 1/3 are strict, so a u
  // equal to 1/3 falls through to the last column.
  const char* cols = allele == 'A' ? "TGC" : allele == 'G' ? "CAT" : allele == 'T' ? "GCA" : "ATG";
  if (u < 1.0 / 3) return cols[0];
  if (u > 1.0 / 3 && u < 2.0 / 3) return cols[1];
  return cols[2];
}

TEST(LoadDataSet, WorkedExampleLogLineByLine) {
  TempDir dir;
  // Marker 1 shows both C and T, while markers 0 and 2 show a single letter each (the N does not
  // count), so exactly these two need a drawn second allele.
  const std::string path = dir.write("data.txt", "1\nh\n2 3\nACG\nATN\n100 200 400\n");
  Loaded l = load(path, 7);
  ASSERT_EQ(l.status, -1) << l.out;

  // A second generator with the loader's seed repeats its draws. The order matters: the first
  // number belongs to marker 0, the next to marker 2, and marker 1 uses none. An additional draw
  // in the loader before or between these would shift the expected letters.
  RngPtr twin = makeRng(7);
  const char drawn0 = expectedDraw('A', gsl_rng_uniform_pos(twin.get()));
  const char drawn2 = expectedDraw('G', gsl_rng_uniform_pos(twin.get()));
  const std::vector<std::string> expected = {
      "seed: 7",
      "data type: h",
      "nseqs: 2",
      "nmarkers: 3",
      "0---A C G ",
      "1---A T N ",
      "",
      std::string("site0: A\t") + drawn0,
      "site1: C\tT",
      std::string("site2: G\t") + drawn2,
      "100 200 400 ",
      "0 0.333333 1 ",
      "length: 300",
      "Interval: 100\t400",
      "Stationary distribution of nucleotides:",
      "\t0.25\t0.25\t0.25\t0.25",
      "Burnin, iteration, thinning parameters: ",
      "\t20000\t100000\t10",
      "Mixing parameters: deltaTheta, deltaRhoBackg, delteRhoBackgScale, deltaGamma: ",
      "\t0.2\t100\t0.1\t100",
      "missing data: ",
      "site: 0, 1, 2",
      "Total missing sites: 1",
  };
  // Compares the whole vector, so an additional, absent or reordered line fails as well as a
  // changed one.
  EXPECT_EQ(l.log, expected);
  EXPECT_NE(drawn0, 'A');
  EXPECT_NE(drawn2, 'G');

  const DataSet& d = l.data;
  // The gap is filled in seqs, so only the entry in missing still tells that this G was not
  // observed.
  EXPECT_EQ(d.seqs[0][1][2], 'G');  // the missing entry takes the marker's first allele
  ASSERT_EQ(d.missing.size(), 1u);
  EXPECT_EQ(d.missing[0].locus, 0);
  EXPECT_EQ(d.missing[0].seq, 1);
  EXPECT_EQ(d.missing[0].marker, 2);
  EXPECT_EQ(d.SNPs[0][1][0], 'C');
  EXPECT_EQ(d.SNPs[0][1][1], 'T');
  // (200 - 100) / (400 - 100): positions are scaled to the locus, from 0 at its first marker to 1
  // at its last.
  EXPECT_DOUBLE_EQ(d.scaledPos[0][1], 1.0 / 3);
  EXPECT_EQ(d.lengths[0], 300);
  EXPECT_FALSE(d.isGenotype());
}

TEST(LoadDataSet, GenotypeRowsAreDoubledAndLowerCaseIsReadAsUpperCase) {
  TempDir dir;
  // Three individuals, so six rows; a row may be split over blanks and lines.
  const std::string path = dir.write("g.txt", "1 G 3\n2\nAc AT\na\nc\n AC\tAC AC\n 5\n9\n");
  // The six rows are Ac, AT, a + c, AC, AC and AC: the third is put together from two lines, and
  // the count 3 in the header stands for individuals with two rows each.
  Loaded l = load(path);
  ASSERT_EQ(l.status, -1) << l.out;
  // The type letter is logged in the case it was written in, and isGenotype() below must accept
  // the capital too.
  EXPECT_EQ(l.log[1], "data type: G");
  EXPECT_EQ(l.log[2], "nseqs: 6");
  EXPECT_EQ(l.log[4], "0---A C ");
  EXPECT_TRUE(l.data.isGenotype());
  ASSERT_EQ(l.data.nseqs[0], 6);
  EXPECT_EQ(l.data.seqs[0][0], (std::vector<int>{'A', 'C'}));
  EXPECT_EQ(l.data.seqs[0][1], (std::vector<int>{'A', 'T'}));
  EXPECT_EQ(l.data.seqs[0][2], (std::vector<int>{'A', 'C'}));
  EXPECT_EQ(l.data.positions[0], (std::vector<double>{5, 9}));
}

TEST(LoadDataSet, CoincidingPositionsAreMovedApart) {
  TempDir dir;
  // Each position must exceed the one before it after that one was moved: the second 10 becomes
  // 11, so the third has to become 12. The largest move is therefore 2 bp.
  Loaded l = load(dir.write("p.txt", "1 h 2 3 ACG ATG 10 10 10"));
  ASSERT_EQ(l.status, -1) << l.out;
  EXPECT_EQ(l.log[10], "10 10 10 ");  // the log shows the positions as read
  // Scaled positions and length come from the moved positions 10, 11, 12, unlike the line before.
  EXPECT_EQ(l.log[11], "0 0.5 1 ");
  EXPECT_EQ(l.log[12], "length: 2");
  EXPECT_EQ(l.data.positions[0], (std::vector<double>{10, 11, 12}));
  EXPECT_EQ(l.out, "warning: 2 marker positions were not above the one before and moved up, by at most 2 bp.\n");
  // Out of order on two loci: one line for the whole file.
  l = load(dir.write("q.txt", "2 h 2 3 ACG ATG 10 50 20 2 2 AC AT 100 100"));
  ASSERT_EQ(l.status, -1) << l.out;
  EXPECT_EQ(l.out, "warning: 2 marker positions were not above the one before and moved up, by at most 31 bp.\n");
  // 20 comes after 50 and becomes 51, a move of 31 bp, the largest in the file; the second locus
  // adds one move of 1 bp to the count. The markers are not sorted.
  EXPECT_EQ(l.data.positions[0], (std::vector<double>{10, 50, 51}));
}

// Whole numbers in any notation strtod reads are the positions written; the .log shows them in
// full, however far along a chromosome.
TEST(LoadDataSet, PositionsAreWholeNumbersKeptExactly) {
  TempDir dir;
  Loaded l = load(dir.write("f.txt", "1 h 2 4 ACGT ATGA 31200635 31300000.0 3.14007e7 +248956422\n"));
  ASSERT_EQ(l.status, -1) << l.out;
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.data.positions[0], (std::vector<double>{31200635, 31300000, 31400700, 248956422}));
  // Six significant digits, the default of a C++ stream, would turn the first number into
  // 3.12006e+07.
  EXPECT_EQ(l.log[11], "31200635 31300000 31400700 248956422 ");
  EXPECT_EQ(l.log[13], "length: 217755787");
  EXPECT_EQ(l.log[14], "Interval: 31200635\t248956422");
}

TEST(LoadDataSet, MarkerAlleles) {
  TempDir dir;
  // marker 0: C C T G gives C and T, row 3 keeps its G; marker 1: all N; marker 2: no N at all.
  Loaded l = load(dir.write("m.txt", "1 h 4 3 CNA CNA TNA GNT 1 2 3"));
  ASSERT_EQ(l.status, -1) << l.out;
  const DataSet& d = l.data;
  EXPECT_EQ(d.SNPs[0][0][0], 'C');
  EXPECT_EQ(d.SNPs[0][0][1], 'T');
  // A third letter at a marker is neither refused nor replaced; it just does not enter SNPs, which
  // holds the first two distinct letters in row order.
  EXPECT_EQ(d.seqs[0][3][0], 'G');
  EXPECT_EQ(d.SNPs[0][1][0], 'A');
  // With no letter observed the first allele is A and the second is drawn, so only its difference
  // from A is checked here.
  EXPECT_NE(d.SNPs[0][1][1], 'A');
  EXPECT_EQ(d.SNPs[0][2][0], 'A');
  EXPECT_EQ(d.SNPs[0][2][1], 'T');
  ASSERT_EQ(d.missing.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.missing[i].seq, i);
    EXPECT_EQ(d.missing[i].marker, 1);
    // Filled with the marker's first allele, here the A that stands in for a marker without data.
    EXPECT_EQ(d.seqs[0][i][1], 'A');
  }
  EXPECT_EQ(l.log.back(), "Total missing sites: 4");
}

TEST(LoadDataSet, TwoLociSpanTheInterval) {
  TempDir dir;
  Loaded l = load(dir.write("two.txt", "2 h\n2 2 AC AT 100 300\n3 3 ACG ACG TCG 1000 1500 2500\n"));
  ASSERT_EQ(l.status, -1) << l.out;
  EXPECT_EQ(l.data.nloci, 2);
  // The interval runs from the first marker of the first locus to the last marker of the last, gap
  // included, whereas lengths holds each locus's own span: 2500 - 1000 = 1500.
  EXPECT_EQ(l.data.startInterv, 100);
  EXPECT_EQ(l.data.endInterv, 2500);
  EXPECT_EQ(l.data.lengths[1], 1500);
  EXPECT_TRUE(l.data.missing.empty());
  EXPECT_EQ(l.log.back(), "Total missing sites: 0");
  // Without missing entries the heading is still written, directly followed by the total.
  EXPECT_EQ(l.log[l.log.size() - 2], "missing data: ");
}

TEST(LoadDataSet, MalformedFilesAreRefused) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // a stable snippet of what is printed
  };
  std::string garbage;
  // 7919 is odd, so the index runs through all 256 byte values before repeating: the 512 bytes
  // hold each value twice, zero bytes included, and are the same on every run.
  for (int i = 0; i < 512; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 256));
  // Rows are read as blank-separated pieces, so a short row shows only when the next piece
  // overshoots: AC followed by GTG gives 5 letters for 3 markers. The huge counts must be refused
  // before arithmetic on them overflows: 4611686018427387904 is 2^62, which doubled no longer fits
  // a signed 64-bit integer. For markers too close, 1 bp of 2000000 is 5e-07, below the limit of
  // 1e-6.
  const std::vector<Case> cases = {
      {"empty", "", "number of loci is missing or not a whole number"},
      {"nloci word", "abc", "number of loci is missing or not a whole number"},
      {"nloci zero", "0 h", "number of loci must be at least 1"},
      {"nloci huge", "5000000000 h 2 2 AC AC 1 2", "number of loci (5000000000) is larger than the file can hold"},
      {"no data type", "1", "data type character is missing"},
      {"no row count", "1 h", "locus 0: the number of sequences is missing"},
      {"row count word", "1 h x 2", "locus 0: the number of sequences is missing"},
      {"one haplotype", "1 h 1 2 AC 1 2", "locus 0: at least two sequences are needed"},
      {"negative rows", "1 h -5 2", "locus 0: at least two sequences are needed"},
      {"no individuals", "1 g 0 2", "locus 0: at least one individual is needed"},
      {"no marker count", "1 h 2", "locus 0: the number of markers is missing"},
      {"one marker", "1 h 2 1 A C 5", "locus 0: at least two markers are needed"},
      {"impossible counts", "1 h 99999999999 99999999999 AC", "cannot fit in a file of"},
      {"impossible individuals", "1 g 4611686018427387904 2 AC", "larger than the file can hold"},
      {"matrix truncated", "1 h 2 3 ACG", "locus 0: the file ends inside the allele matrix, in row 1 of 2 rows"},
      {"row too short", "1 h 3 3 AC GTG ACA 1 20 30",
       "locus 0: row 0 runs on past its 3 markers: \"GTG\" would take it to 5 letters"},
      {"row too long", "1 h 2 2 ACG AT 1 2", "locus 0: row 0 runs on past its 2 markers: \"ACG\" would take it to 3"},
      {"split row running on", "1 h 2 3 A CGA TG 1 2 3",
       "locus 0: row 0 runs on past its 3 markers: \"CGA\" would take it to 4 letters"},
      {"IUPAC code", "1 h 3 3 ACR GTG ACA 1 20 30", "locus 0: row 0, marker 2: \"R\" is not an allele"},
      {"digit in a row", "1 h 2 3 ACG A1G 1 2 3", "locus 0: row 1, marker 1: \"1\" is not an allele"},
      {"control byte in a row", std::string("1 h 2 2 AC A\x01 1 2"), "locus 0: row 1, marker 1: 0x01 is not an allele"},
      {"positions truncated", "1 h 2 2 AC AT 1", "locus 0: position 2 of 2 is missing."},
      {"position word", "1 h 2 2 AC AT 1 x", "locus 0: position 2 of 2 is \"x\", not a whole number of base pairs."},
      {"position with a letter", "1 h 3 3 ACG GTG ACA 1 20 3O", "locus 0: position 3 of 3 is \"3O\", not a whole"},
      {"fractional position", "1 h 2 2 AC AT 100.4 200", "locus 0: position 1 of 2 is \"100.4\", not a whole"},
      {"position overflow", "1 h 2 2 AC AT 1e400 2", "locus 0: position 1 of 2 is \"1e400\", not a whole"},
      {"count with a letter", "1x h 2 2 AC AT 1 2", "the number of loci is missing or not a whole number (read \"1x\")."},
      {"second locus missing", "2 h 2 2 AC AT 1 2", "locus 1: the number of sequences is missing"},
      {"markers too close", "1 h 2 3 ACG ATG 0 1 2000000",
       "locus 0: markers 0 and 1 (at 0 and 1 bp) are 1 bp apart: minimum distance is 1e-6 between markers, a "
       "millionth of the locus's length (2 bp for this locus of 2000000 bp"},
      {"position beyond exact doubles", "1 h 2 2 AC AT 1e20 1e20",
       "locus 0: position 1 of 2 is \"1e20\", beyond the largest position that can be held exactly"},
      {"locus too long", "1 h 2 2 AC AT 7 1234567898",
       "locus 0: the locus is 1234567891 base pairs long; at most 1000000000 are supported."},
      {"binary garbage", garbage, "number of loci is missing or not a whole number"},
      {"garbage after header", "1 h 2 2 " + garbage, "locus 0:"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Loaded l = load(dir.write("bad.txt", c.content));
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the name
    // tells which input it was.
    EXPECT_EQ(l.status, 1) << c.name;
    EXPECT_NE(l.out.find(c.message), std::string::npos) << c.name << ": " << l.out;
  }
}

TEST(LoadDataSet, TooCloseMarkersKeepTheLogWrittenSoFar) {
  TempDir dir;
  const std::string path = dir.write("close.txt", "1 h 2 3 ACG ATG 0 1 2000000");
  Loaded l = load(path);
  EXPECT_NE(l.out.find("Input file " + path + ": locus 0: markers 0 and 1"), std::string::npos) << l.out;
  ASSERT_FALSE(l.log.empty());
  // 1 / 2000000 is 5e-07. The scaled positions are the last line, so the distance check comes
  // after they are logged and before the length is.
  EXPECT_EQ(l.log.back(), "0 5e-07 1 ");
}

TEST(Binary, RefusalsEndWithStatusOne) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string bad = dir.write("bad.txt", "1 h 2 3 ACG AC");
  // A valid file, so that in the case using it only the option -nChains 0 can cause the refusal.
  const std::string ok = dir.write("ok.txt", "1 h 2 2 AC AT 1 2");
  const std::vector<Case> cases = {
      {{bad}, "locus 0: the file ends inside the allele matrix, in row 1 of 2 rows"},
      {{ok, "-nChains", "0"}, "nChains has to be > 0. Exit."},
      {{dir.path() + "/absent.txt"}, "cannot be opened."},
      {{}, "  Usage: Tessal <inputfile> [options]"},
  };
  for (const Case& c : cases) {
    RunResult r = runTessalBinary(c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
}

TEST(Binary, UnwritableLogIsRefused) {
  TempDir dir;
  const std::string input = dir.write("ok.txt", "1 h 2 2 AC AT 1 2");
  std::filesystem::create_directory(input + ".log");  // a folder where the log should go
  // Zero sweeps keep the run short should the log be accepted after all.
  RunResult r = runTessalBinary({input, "-burnin", "0", "-iter", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Cannot open file " + input + ".log: Is a directory."), std::string::npos) << r.out;
}

// A refused run leaves the .log of an earlier run under the same prefix as it was; a refused
// first run leaves what it read before the refusal.
TEST(Binary, ARefusedRunKeepsTheLogOfTheRunBefore) {
  TempDir dir;
  const std::string input = dir.write("data.txt", "1 h 2 2 AC AT 1 2");
  // Leaves a complete .log to protect. Its seed 3 differs from the 4 of the refused run, so even
  // an overwritten first line would show in the comparison.
  ASSERT_EQ(runTessalBinary({input, "-burnin", "0", "-iter", "0", "-nChains", "1", "-seed", "3"}).status, 0);
  const std::string before = readFile(input + ".log");
  ASSERT_NE(before.find("seed: 3\n"), std::string::npos);
  dir.write("data.txt", "1 h 2 2 AC AR 1 2");
  RunResult r = runTessalBinary({input, "-burnin", "0", "-iter", "0", "-nChains", "1", "-seed", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"R\" is not an allele"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(input + ".log"), before);

  const std::string fresh = dir.write("fresh.txt", "1 h 2 2 AC AR 1 2");
  r = runTessalBinary({fresh, "-seed", "5"});
  EXPECT_EQ(r.status, 1);
  // Row 0 is logged but row 1, which holds the R, is not: a row reaches the log only once it has
  // been read without error.
  EXPECT_EQ(readFile(fresh + ".log"), "seed: 5\ndata type: h\nnseqs: 2\nnmarkers: 2\n0---A C \n");
}

}  // namespace
