// What tessal-summary writes for other programs: the kept-sites file it reads them from, the
// genetic maps (HapMap, PLINK .map, bedGraph, BED) and the phased VCF, on hand-made runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "summary_fixtures.h"

namespace {

// The kept-sites file of a run: the samples, then one line per site ("locus\tchrom\tpos\tid\tref\talt").
std::string sitesText(const std::vector<std::string>& samples, const std::vector<std::string>& sites) {
  std::string text = "#samples";
  for (const std::string& s : samples) text += "\t" + s;
  text += "\nlocus\tchrom\tpos\tid\tref\talt\n";
  for (const std::string& s : sites) text += s + "\n";
  return text;
}

// haplotypeRun()'s markers (rows ACG and ATG at 100, 200 and 400 bp) as one diploid sample on chr7.
const std::string kHaplotypeSites =
    sitesText({"s1"}, {"0\tchr7\t100\trs1\tA\tC", "0\tchr7\t200\t.\tC\tT", "0\tchr7\t400\trs3\tG\tA"});

bool haveProgram(const std::string& name) { return runCommand({"sh", "-c", "command -v " + name}).status == 0; }

// Gap rates 200 and 500 rate units (means), so 0.5 and 1.25 cM/Mb for Ne 10000; the one hotspot
// stretch above 0.5 is [150, 180] with probability 2/3.
TEST(SummaryExports, GeneticMapsWorkedByHand) {
  const std::vector<std::string> hapmap = {"Chromosome\tPosition(bp)\tRate(cM/Mb)\tMap(cM)",
                                           "chr7\t100\t0.5\t0.00000000",
                                           // 0.5 cM/Mb over 100 bp
                                           "chr7\t200\t1.25\t0.00005000",
                                           // plus 1.25 cM/Mb over 200 bp; nothing beyond the last marker
                                           "chr7\t400\t0\t0.00030000"};
  const std::vector<std::string> plink = {"chr7\t.\t0.00000000\t100", "chr7\t.\t0.00005000\t200",
                                          "chr7\t.\t0.00030000\t400"};
  // 0-based, half-open: the gap from POS 100 to POS 200 covers bases 100 to 199.
  const std::vector<std::string> rates = {"chr7\t99\t199\t0.5", "chr7\t199\t399\t1.25"};
  const std::vector<std::string> hotspots = {"chr7\t149\t179\tp=0.666667\t667"};

  // From a VCF run's kept-sites file, and from native input with -chrom.
  for (const bool vcf : {true, false}) {
    SCOPED_TRACE(vcf ? "kept sites" : "-chrom");
    TempDir dir;
    const std::string prefix = haplotypeRun().write(dir);
    std::vector<std::string> args = {prefix, "-Ne", "10000"};
    if (vcf) {
      dir.write("run.sites.tsv", kHaplotypeSites);
    } else {
      args.insert(args.end(), {"-chrom", "chr7"});
    }
    const SummaryResult r = runSummaryTool(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" " + prefix + ".hapmap.txt " + prefix + ".plink.map " + prefix + ".rate.bedGraph " +
                         prefix + ".hotspots.bed\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readLines(prefix + ".hapmap.txt"), hapmap);
    EXPECT_EQ(readLines(prefix + ".plink.map"), plink);
    std::vector<std::string> lines = readLines(prefix + ".rate.bedGraph");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("track type=bedGraph name=\"run rate\" ", 0), 0u) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), rates);
    lines = readLines(prefix + ".hotspots.bed");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("useScore=1"), std::string::npos) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), hotspots);
  }
}

// Three loci, the first and last on chrA (the last before the first there), the middle one on
// chrB; hotspot stretches on both. Every export must say what map.tsv says, gap for gap.
TEST(SummaryExports, MapsAgreeWithTheMapTableRowForRow) {
  TempDir dir;
  HandRun run = haplotypeRun();
  run.data = "3 h\n2 3 ACG ATG 1000 1500 2500\n2 3 ACG ATG 100 300 600\n2 3 ACG ATG 10 20 40\n";
  run.midpoints = {"1250", "2000", "200", "450", "15", "30"};
  const std::vector<HotspotRecord> both = {{150, 250, 50}, {1100, 1200, 30}};
  run.samples = {
      {10, 0.5, 0.01, {101, 402, 33, 7.5, 1200, 9}, {101, 402, 33, 7.5, 1200, 9}, both, -5, -20},
      {20, 1.5, 0.02, {203, 517, 41, 8.25, 1300, 11}, {203, 517, 41, 8.25, 1300, 11}, both, -4, -18},
      {30, 2.5, 0.03, {307, 611, 29, 6.125, 1250, 13}, {307, 611, 29, 6.125, 1250, 13}, {}, -6, -19},
  };
  const std::string prefix = run.write(dir);
  dir.write("run.sites.tsv", sitesText({"a", "b"}, {"0\tchrA\t1000\t.\tA\tC", "0\tchrA\t1500\t.\tC\tT",
                                                    "0\tchrA\t2500\t.\tG\tA", "1\tchrB\t100\t.\tA\tC",
                                                    "1\tchrB\t300\t.\tC\tT", "1\tchrB\t600\t.\tG\tA",
                                                    "2\tchrA\t10\t.\tA\tC", "2\tchrA\t20\t.\tC\tT",
                                                    "2\tchrA\t40\t.\tG\tA"}));
  const SummaryResult r = runSummaryTool({prefix, "-Ne", "2500"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("note: chromosome chrA holds 2 loci, and the run estimated no rate between them"),
            std::string::npos)
      << r.out;

  const Table map = readTable(prefix + ".map.tsv");
  const std::vector<std::string> contigOfLocus = {"chrA", "chrB", "chrA"};
  std::map<std::pair<std::string, long>, std::size_t> gapAt;  // (chromosome, left bp) to map.tsv row
  for (std::size_t g = 0; g < map.rows.size(); ++g)
    gapAt[{contigOfLocus[std::stoul(map.at(g, "locus"))], std::stol(map.at(g, "left_bp"))}] = g;

  // HapMap and PLINK: one row per marker, by chromosome and position, Map 0 at each chromosome's
  // first marker, each row's rate the gap's to the next marker, 0 at the end of a locus.
  const std::vector<std::string> hapmap = readLines(prefix + ".hapmap.txt");
  const std::vector<std::string> plink = readLines(prefix + ".plink.map");
  ASSERT_EQ(hapmap.size(), 10u);
  ASSERT_EQ(plink.size(), 9u);
  const std::vector<std::pair<std::string, long>> markers = {
      {"chrA", 10}, {"chrA", 20}, {"chrA", 40}, {"chrA", 1000}, {"chrA", 1500},
      {"chrA", 2500}, {"chrB", 100}, {"chrB", 300}, {"chrB", 600}};
  std::size_t gapsSeen = 0;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    SCOPED_TRACE(hapmap[i + 1]);
    const std::vector<std::string> row = tabFields(hapmap[i + 1]);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], markers[i].first);
    EXPECT_EQ(std::stol(row[1]), markers[i].second);
    EXPECT_EQ(tabFields(plink[i]), (std::vector<std::string>{row[0], ".", row[3], row[1]}));
    const auto gap = gapAt.find(markers[i]);
    const bool lastOfLocus = gap == gapAt.end();
    EXPECT_EQ(row[2], lastOfLocus ? "0" : map.at(gap->second, "cM_per_Mb_mean"));
    const bool first = i == 0 || markers[i - 1].first != markers[i].first;
    if (first) {
      EXPECT_EQ(row[3], "0.00000000");
    } else {
      const std::vector<std::string> before = tabFields(hapmap[i]);
      const double rise = std::stod(before[2]) * static_cast<double>(markers[i].second - markers[i - 1].second) * 1e-6;
      EXPECT_NEAR(std::stod(row[3]) - std::stod(before[3]), rise, 1e-8);
    }
    gapsSeen += lastOfLocus ? 0 : 1;
  }
  EXPECT_EQ(gapsSeen, map.rows.size());

  // bedGraph: every gap once, [left - 1, right - 1), the same mean; the break between chrA's loci left out.
  const std::vector<std::string> bedgraph = readLines(prefix + ".rate.bedGraph");
  ASSERT_EQ(bedgraph.size(), map.rows.size() + 1);
  for (std::size_t i = 1; i < bedgraph.size(); ++i) {
    const std::vector<std::string> row = tabFields(bedgraph[i]);
    ASSERT_EQ(row.size(), 4u);
    const auto gap = gapAt.find({row[0], std::stol(row[1]) + 1});
    ASSERT_NE(gap, gapAt.end()) << bedgraph[i];
    EXPECT_EQ(std::stol(row[2]) + 1, std::stol(map.at(gap->second, "right_bp")));
    EXPECT_EQ(row[3], map.at(gap->second, "cM_per_Mb_mean"));
  }
  // BED: each stretch on the chromosome whose locus it lies over.
  const std::vector<std::string> bed = readLines(prefix + ".hotspots.bed");
  EXPECT_EQ(std::vector<std::string>(bed.begin() + 1, bed.end()),
            (std::vector<std::string>{"chrA\t1099\t1199\tp=0.666667\t667", "chrB\t149\t249\tp=0.666667\t667"}));

  if (!haveProgram("bedtools")) GTEST_SKIP() << "bedtools is not installed (scripts/deps.sh installs it)";
  // bedtools reads both files: the gaps of each locus merge into one stretch, and each hotspot
  // falls on gaps of its chromosome.
  RunResult merged = runCommand({"bedtools", "merge", "-i", prefix + ".rate.bedGraph"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, "chrA\t9\t39\nchrA\t999\t2499\nchrB\t99\t599\n");
  RunResult overlaps =
      runCommand({"bedtools", "intersect", "-u", "-a", prefix + ".hotspots.bed", "-b", prefix + ".rate.bedGraph"});
  ASSERT_EQ(overlaps.status, 0) << overlaps.err;
  EXPECT_EQ(overlaps.out, "chrA\t1099\t1199\tp=0.666667\t667\nchrB\t149\t249\tp=0.666667\t667\n");
}

// A kept-sites file that is not exactly what Tessal writes, or not of this run, is refused with
// the file (and line) named, and nothing is written.
TEST(SummaryExports, KeptSitesFileMustBeTheRuns) {
  const std::string s1 = "0\tchr7\t100\trs1\tA\tC", s2 = "0\tchr7\t200\t.\tC\tT", s3 = "0\tchr7\t400\trs3\tG\tA";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {kHaplotypeSites.substr(0, kHaplotypeSites.size() - 1), "line 5: the last line has no end of line"},
      {"", "run.sites.tsv: is empty"},
      {sitesText({}, {s1, s2, s3}), "line 1: the first line is \"#samples\""},
      {sitesText({"s1", "s1"}, {s1, s2, s3}), "sample s1 is named twice"},
      {"#samples\ts1\nlocus\tchrom\tpos\n" + s1 + "\n", "line 2: the second line is the header"},
      {sitesText({"s1"}, {s1, "0\tchr7\t200\t.\tC", s3}), "line 4: a site line has 6 tab-separated fields"},
      {sitesText({"s1"}, {s1, "0\tchr7\t200\t.\tc\tT", s3}), "line 4: REF \"c\" and ALT \"T\" are not"},
      {sitesText({"s1"}, {s1, "0\tchr7\t200\t.\tC\tC", s3}), "line 4: REF \"C\" and ALT \"C\" are not"},
      {sitesText({"s1"}, {s1, "0\tchr7\t200\t\tC\tT", s3}), "line 4: the ID is empty"},
      {sitesText({"s1"}, {s1, "0\tchr7\t-200\t.\tC\tT", s3}), "line 4: the position \"-200\""},
      {sitesText({"s1"}, {s1, "0\tchr8\t200\t.\tC\tT", s3}), "line 4: locus 0 is on contig chr7 and on contig chr8"},
      {sitesText({"s1"}, {s1, "0\tchr7\t201\t.\tC\tT", s3}), "line 4: marker 1 of locus 0 is at 201 bp, but at 200"},
      // Row 1 carries T at marker 1.
      {sitesText({"s1"}, {s1, "0\tchr7\t200\t.\tC\tG", s3}),
       "line 4: site chr7:200 has REF C and ALT G, but row 1 of locus 0 carries T there"},
      {sitesText({"s1"}, {s1, s2}), "it lists 2 sites for 3 markers"},
      {sitesText({"s1"}, {s1, s2, s3, "1\tchr7\t500\t.\tG\tA"}), "line 6: there are more sites than the 1 loci hold"},
      {sitesText({"s1"}, {s1, "1\tchr7\t200\t.\tC\tT", s3}), "line 4: the site is on locus 1 where locus 0"},
      // Two rows are one diploid or two haploid samples, not three.
      {sitesText({"a", "b", "c"}, {s1, s2, s3}), "it names 3 samples for the 2 rows of locus 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::string prefix = haplotypeRun().write(dir);
    dir.write("run.sites.tsv", c.text);
    const SummaryResult r = runSummaryTool({prefix, "-Ne", "10000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(prefix + ".sites.tsv"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(prefix + ".map.tsv"));
  }
}

TEST(SummaryExports, ChromosomeRefusals) {
  struct Case {
    std::string data;  // empty: haplotypeRun()'s
    bool sites;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", false, {"-chrom", "chr7"}, "Option -chrom names the chromosome of the genetic maps, which only -Ne writes"},
      {"", false, {"-Ne", "1e4", "-chrom", "chr 7"}, "Option -chrom needs a chromosome name without spaces, not \"chr 7\""},
      {"", false, {"-Ne", "1e4", "-chrom", ""}, "Option -chrom needs a chromosome name without spaces"},
      {"", true, {"-Ne", "1e4", "-chrom", "chr7"}, "Option -chrom is for runs from Tessal's native input"},
      {"1 h 2 3 ACG ATG 0 200 400\n", false, {"-Ne", "1e4", "-chrom", "chr7"},
       "The genetic maps need whole positions from 1 (1-based, as in a VCF), but marker 0 of locus 0 is at 0 bp"},
      {"2 h\n2 3 ACG ATG 100 200 400\n2 3 ACG ATG 300 500 600\n", false, {"-Ne", "1e4", "-chrom", "chr7"},
       "Loci 0 and 1 overlap on chromosome chr7 (100-400 and 300-600 bp)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    HandRun run = haplotypeRun();
    if (!c.data.empty()) {
      run.data = c.data;
      if (c.data[0] == '2') {
        run.midpoints = {"150", "300", "400", "550"};
        for (HandSample& s : run.samples) {
          s.rate = {1, 2, 3, 4};
          s.backg = {1, 2, 3, 4};
        }
      } else {
        run.midpoints = {"100", "300"};
      }
    }
    const std::string prefix = run.write(dir);
    if (c.sites) dir.write("run.sites.tsv", kHaplotypeSites);
    std::vector<std::string> args = {prefix};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const SummaryResult r = runSummaryTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(prefix + ".map.tsv"));
  }
  // Native input without -chrom: the tables, and a note instead of the maps.
  TempDir dir;
  const std::string prefix = haplotypeRun().write(dir);
  const SummaryResult r = runSummaryTool({prefix, "-Ne", "1e4"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("note: no genetic-map exports"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("give it with -chrom NAME"), std::string::npos) << r.out;
  EXPECT_TRUE(fileExists(prefix + ".map.tsv"));
  EXPECT_FALSE(fileExists(prefix + ".hapmap.txt"));
}

// genotypeRun()'s two individuals as samples alice and bob on chr5. Alice (ACGT/TGCT) has the
// pair {ACGT, TGCT} with 0.52; bob (ACGA/NGCT, marker 0 missing in his second row) {aCGA, tGCT}
// with 1. REF is the first allele of each marker in row order.
TEST(SummaryExports, PhasedVcfWorkedByHand) {
  if (!haveProgram("bcftools")) GTEST_SKIP() << "bcftools is not installed (scripts/deps.sh installs it)";
  TempDir dir;
  const std::string prefix = genotypeRun(hapText({
                                             {{"AGCT", 0.28}, {"ACGT", 0.26}, {"TGCT", 0.26}, {"TCGT", 0.2}},
                                             {{"TCGT", 0.28}, {"TGCT", 0.26}, {"ACGT", 0.26}, {"AGCT", 0.2}},
                                             {{"ACGA", 0.7}, {"AGCT", 0.2}, {"TCGA", 0.1}},
                                             {{"TGCT", 0.6}, {"AGCT", 0.2}, {"ACGA", 0.2}},
                                         }))
                                 .write(dir);
  dir.write("run.sites.tsv", sitesText({"alice", "bob"}, {"0\tchr5\t100\trs100\tA\tT", "0\tchr5\t200\t.\tC\tG",
                                                          "0\tchr5\t400\t.\tG\tC", "0\tchr5\t700\trs700\tT\tA"}));
  const SummaryResult r = runSummaryTool({prefix});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string vcf = prefix + ".phased.vcf.gz";
  EXPECT_NE(r.out.find(" " + vcf + " " + vcf + ".tbi\n"), std::string::npos) << r.out;

  // bcftools reads it without a complaint, and its records are, to the byte, what it writes back.
  const RunResult records = runCommand({"bcftools", "view", "-H", vcf});
  ASSERT_EQ(records.status, 0) << records.err;
  EXPECT_EQ(records.err, "");
  const RunResult text = runCommand({"gzip", "-dc", vcf});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(records.out), std::string::npos) << text.out;
  EXPECT_EQ(records.out,
            "chr5\t100\trs100\tA\tT\t.\t.\t.\tGT:PP:PS:IMP\t0|1:0.52:100:0\t0|1:1:100:1\n"
            "chr5\t200\t.\tC\tG\t.\t.\t.\tGT:PP:PS:IMP\t0|1:0.52:100:0\t0|1:1:100:0\n"
            "chr5\t400\t.\tG\tC\t.\t.\t.\tGT:PP:PS:IMP\t0|1:0.52:100:0\t0|1:1:100:0\n"
            "chr5\t700\trs700\tT\tA\t.\t.\t.\tGT:PP:PS:IMP\t0|0:0.52:100:0\t1|0:1:100:0\n");
  // Every field is declared, and the index answers a region.
  const RunResult header = runCommand({"bcftools", "view", "-h", vcf});
  ASSERT_EQ(header.status, 0) << header.err;
  for (const char* line : {"##contig=<ID=chr5>", "##FORMAT=<ID=GT,", "##FORMAT=<ID=PP,Number=1,Type=Float,",
                           "##FORMAT=<ID=PS,Number=1,Type=Integer,", "##FORMAT=<ID=IMP,Number=1,Type=Integer,",
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\talice\tbob\n"}) {
    EXPECT_NE(header.out.find(line), std::string::npos) << line;
  }
  const RunResult region = runCommand({"bcftools", "view", "-H", "-r", "chr5:150-500", vcf});
  ASSERT_EQ(region.status, 0) << region.err;
  EXPECT_EQ(std::count(region.out.begin(), region.out.end(), '\n'), 2);

  const Table phased = readTable(prefix + ".phased.tsv");
  EXPECT_EQ(phased.at(0, "sample"), "alice");
  EXPECT_EQ(phased.at(1, "sample"), "bob");

  // Haplotype data are phased already, and native genotype data name no sample: no VCF.
  TempDir other;
  const std::string haplotypes = haplotypeRun().write(other, "h");
  other.write("h.sites.tsv", kHaplotypeSites);
  const std::string native = genotypeRun(hapText({{{"ACGT", 1}}, {{"TGCT", 1}}, {{"ACGA", 1}}, {{"TGCT", 1}}}))
                                 .write(other, "g");
  for (const std::string& p : {haplotypes, native}) {
    ASSERT_EQ(runSummaryTool({p}).status, 0);
    EXPECT_FALSE(fileExists(p + ".phased.vcf.gz")) << p;
  }
}

}  // namespace
