// The tables of tessal-summary on hand-made runs whose every value is worked out by hand:
// the map in three units, the scalars, the hotspot stretches, the phased pairs, and the
// convergence warnings.
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include "graph/rng.h"
#include "summary/tables.h"
#include "summary_fixtures.h"

namespace {

TEST(SummaryTables, UnitsWorkedByHand) {
  // 400 rate units = rho 400 per 1e6 bp = 4e-4 per bp. With N = 10000, r = rho / 4N = 1e-8 per bp;
  // 1e6 bp make 0.01 Morgan, so 1 cM/Mb.
  EXPECT_DOUBLE_EQ(summary::rhoPerBp(400), 4e-4);
  EXPECT_DOUBLE_EQ(summary::centiMorganPerMb(400, 10000), 1.0);
  // N = 2500 gives four times as many cM for the same rho.
  EXPECT_DOUBLE_EQ(summary::centiMorganPerMb(400, 2500), 4.0);
}

// Gap 1 (100 to 200 bp) has rates 100, 200, 300 over the samples, gap 2 (200 to 400 bp) 400, 500, 600.
TEST(SummaryTables, MapTableWorkedByHand) {
  TempDir dir;
  const std::string prefix = haplotypeRun().write(dir);
  const SummaryResult r = runSummaryTool({prefix, "-Ne", "10000"});
  ASSERT_EQ(r.status, 0) << r.out;
  const Table map = readTable(prefix + ".map.tsv");
  EXPECT_EQ(map.columns,
            (std::vector<std::string>{"locus", "left_bp", "right_bp", "rate_mean", "rate_median", "rate_q025",
                                      "rate_q975", "rho_per_bp_mean", "rho_per_bp_median", "rho_per_bp_q025",
                                      "rho_per_bp_q975", "cM_per_Mb_mean", "cM_per_Mb_median",
                                      "cM_per_Mb_q025", "cM_per_Mb_q975", "hotspot_probability"}));
  ASSERT_EQ(map.rows.size(), 2u);
  const std::vector<std::string> first = {"0", "100", "200",
                                          // type 7: h = 0.05 and 1.95 between 100, 200 and 300
                                          "200", "200", "105", "295", "0.0002", "0.0002", "0.000105",
                                          "0.000295",
                                          // x 25 / 10000
                                          "0.5", "0.5", "0.2625", "0.7375",
                                          // [150, 250] and [120, 180] overlap it, in 2 of 3 samples
                                          "0.666667"};
  EXPECT_EQ(map.rows[0], first);
  const std::vector<std::string> second = {"0", "200", "400",
                                           // h = 0.05 and 1.95 between 400, 500 and 600
                                           "500", "500", "405", "595", "0.0005", "0.0005", "0.000405",
                                           "0.000595",
                                           "1.25", "1.25", "1.0125", "1.4875",
                                           // only [150, 250] overlaps it
                                           "0.333333"};
  EXPECT_EQ(map.rows[1], second);
  bool unitsSaid = false;
  for (const std::string& c : map.comments)
    unitsSaid = unitsSaid || c.find("cM/Mb = rate units x 25 / Ne") != std::string::npos;
  EXPECT_TRUE(unitsSaid);

  // Without -Ne there is no cM/Mb.
  ASSERT_EQ(runSummaryTool({prefix}).status, 0);
  const Table plain = readTable(prefix + ".map.tsv");
  EXPECT_EQ(plain.columns.size(), 12u);
  EXPECT_EQ(plain.at(0, "hotspot_probability"), "0.666667");
}

TEST(SummaryTables, ScalarTableWorkedByHand) {
  TempDir dir;
  const std::string prefix = haplotypeRun().write(dir);
  const SummaryResult r = runSummaryTool({prefix});
  ASSERT_EQ(r.status, 0) << r.out;
  const Table t = readTable(prefix + ".summary.tsv");
  EXPECT_EQ(t.columns,
            (std::vector<std::string>{"quantity", "mean", "median", "q025", "q975", "ess", "rhat"}));
  struct Row {
    const char* quantity;
    const char* mean;
    const char* median;
  };
  const std::vector<Row> expected = {
      // (100 x 100 + 400 x 200) / 300 = 300, then 350 and 500
      {"mean_background_rate", "383.333", "350"},
      // (100 x 100 + 400 x 200) x 1e-6 = 0.09, then 0.12 and 0.15
      {"map_length", "0.12", "0.12"},
      {"f1", "1.5", "1.5"},
      {"theta", "0.02", "0.02"},
      {"hotspot_count", "0.666667", "1"},
      {"log_likelihood", "-19", "-19"},
      {"log_prior", "-5", "-5"},
  };
  ASSERT_EQ(t.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(t.at(i, "quantity"), expected[i].quantity);
    EXPECT_EQ(t.at(i, "mean"), expected[i].mean) << expected[i].quantity;
    EXPECT_EQ(t.at(i, "median"), expected[i].median) << expected[i].quantity;
    EXPECT_EQ(t.at(i, "ess"), "NA");  // three samples are too few
    EXPECT_EQ(t.at(i, "rhat"), "NA");
  }
  EXPECT_EQ(t.at(0, "q025"), "302.5");  // 300 + 0.05 x 50
  EXPECT_NE(
      r.out.find("warning: ESS and R-hat need at least 10 kept samples in every run (the shortest has 3)"),
      std::string::npos)
      << r.out;
  const Table trace = readTable(prefix + ".trace.tsv");
  EXPECT_EQ(trace.columns,
            (std::vector<std::string>{"run", "sweep", "mean_background_rate", "map_length", "f1", "theta",
                                      "hotspot_count", "log_likelihood", "log_prior"}));
  EXPECT_EQ(trace.rows[2],
            (std::vector<std::string>{"1", "30", "500", "0.15", "2.5", "0.03", "1", "-19", "-6"}));
}

TEST(SummaryTables, HotspotTableWorkedByHand) {
  TempDir dir;
  const std::string prefix = haplotypeRun().write(dir);
  // Coverage: [120, 150) 1/3, [150, 180) 2/3, [180, 250) 1/3.
  ASSERT_EQ(runSummaryTool({prefix}).status, 0);
  Table t = readTable(prefix + ".hotspots.tsv");
  ASSERT_EQ(t.rows.size(), 1u);
  // Two samples overlap [150, 180]: hotspots [150, 250] heat 50 and [120, 180] heat 100, so centres
  // {150, 200}, widths {60, 100}, heats {50, 100}; type-7 quantiles at h = 0.025 and 0.975.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"150", "180", "0.666667", "0.666667", "175", "151.25",
                                                 "198.75", "80", "61", "99", "75", "51.25", "98.75"}));
  ASSERT_EQ(runSummaryTool({prefix, "-threshold", "0.3"}).status, 0);
  t = readTable(prefix + ".hotspots.tsv");
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.at(0, "start_bp"), "120");
  EXPECT_EQ(t.at(0, "end_bp"), "250");
  ASSERT_EQ(runSummaryTool({prefix, "-threshold", "0.7"}).status, 0);
  EXPECT_TRUE(readTable(prefix + ".hotspots.tsv").rows.empty());
}

// Individual 0 (rows ACGT and TGCT, heterozygous at markers 1 to 3) has the pairs {ACGT, TGCT}
// and {AGCT, TCGT}. Tip 0 carried AGCT most often (0.28), yet the pair {ACGT, TGCT} has 0.52:
// reading the tips one by one would pick the wrong pair.
// Individual 1 (rows ACGA and NGCT) misses marker 1 of its second row. Its typed markers give
// the pair {.CGA, .GCT} in every sample; at marker 1 the haplotypes with CGA carried A 0.9 of the
// time, those with GCT T 0.6 of the time.
const std::string kHap = hapText({
    {{"AGCT", 0.28}, {"ACGT", 0.26}, {"TGCT", 0.26}, {"TCGT", 0.2}},
    {{"TCGT", 0.28}, {"TGCT", 0.26}, {"ACGT", 0.26}, {"AGCT", 0.2}},
    {{"ACGA", 0.7}, {"AGCT", 0.2}, {"TCGA", 0.1}},
    {{"TGCT", 0.6}, {"AGCT", 0.2}, {"ACGA", 0.2}},
});

TEST(SummaryTables, PhasedPairsGroupEachHaplotypeWithItsComplement) {
  TempDir dir;
  const std::string prefix = genotypeRun(kHap).write(dir);
  const SummaryResult r = runSummaryTool({prefix});
  ASSERT_EQ(r.status, 0) << r.out;
  const Table t = readTable(prefix + ".phased.tsv");
  EXPECT_EQ(t.columns,
            (std::vector<std::string>{"locus", "individual", "haplotype_1", "haplotype_2", "frequency",
                                      "heterozygous_markers", "missing_markers", "sample"}));
  ASSERT_EQ(t.rows.size(), 2u);
  // Native input names no sample.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"0", "0", "ACGT", "TGCT", "0.52", "3", "0", "NA"}));
  EXPECT_EQ(t.rows[1], (std::vector<std::string>{"0", "1", "aCGA", "tGCT", "1", "3", "1", "NA"}));
}

// Individual 1 has A in row 2 at marker 0 and a missing entry in row 3. The phase move carries
// the observed A from tip to tip, so each member of the pair {.CGA, .GCT} carries A only 0.4 of
// the time and the imputed T 0.6: most frequent alleles alone would give the pair t/t, against
// the A in the data. The pair keeps the A, on the first member (equal shares).
TEST(SummaryTables, PhasedPairsKeepTheObservedAlleleOfAHalfMissingCall) {
  TempDir dir;
  const std::string prefix = genotypeRun(hapText({
                                             {{"ACGT", 1}},
                                             {{"TGCT", 1}},
                                             {{"TCGA", 0.6}, {"AGCT", 0.4}},
                                             {{"TGCT", 0.6}, {"ACGA", 0.4}},
                                         }))
                                 .write(dir);
  const SummaryResult r = runSummaryTool({prefix});
  ASSERT_EQ(r.status, 0) << r.out;
  const Table t = readTable(prefix + ".phased.tsv");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.at(1, "haplotype_1"), "aCGA");
  EXPECT_EQ(t.at(1, "haplotype_2"), "tGCT");
  EXPECT_EQ(t.at(1, "frequency"), "1");
}

// Runs are weighted by the samples they wrote: a second run of one sample that always had
// {AGCT, TCGT} gives that pair 3/4 x 0.48 + 1/4 = 0.61, and the other 3/4 x 0.52 = 0.39.
TEST(SummaryTables, PhasedPairsWeighRunsByTheirSamples) {
  TempDir dir;
  const std::string a = genotypeRun(kHap).write(dir, "a");
  HandRun other = genotypeRun(hapText({{{"AGCT", 1}}, {{"TCGT", 1}}, {{"ACGA", 1}}, {{"TGCT", 1}}}));
  other.samples.resize(1);
  const std::string b = other.write(dir, "b");
  const SummaryResult r = runSummaryTool({a, b});
  ASSERT_EQ(r.status, 0) << r.out;
  const Table t = readTable(a + ".phased.tsv");
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"0", "0", "AGCT", "TCGT", "0.61", "3", "0", "NA"}));
}

TEST(SummaryTables, PhasedTableNeedsAReportThatFitsTheData) {
  {
    // Tip 1 carries C at marker 1, where individual 0 is A/T.
    TempDir dir;
    const std::string prefix =
        genotypeRun(hapText({{{"ACGT", 1}}, {{"CGCT", 1}}, {{"ACGA", 1}}, {{"TGCT", 1}}})).write(dir);
    const SummaryResult r = runSummaryTool({prefix});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find(prefix + ".hap: tip 1 of locus 0 carries C at marker 1, where individual 0 is AT in " +
                   prefix + ": the report is not from this data."),
        std::string::npos)
        << r.out;
  }
  {
    // A report cut short is no report: the tables are written without the phased one.
    TempDir dir;
    const std::string prefix = genotypeRun(kHap.substr(0, kHap.find("Tip 3"))).write(dir);
    const SummaryResult r = runSummaryTool({prefix});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("warning: " + prefix + ".hap ends early"), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(prefix + ".phased.tsv"));
    EXPECT_TRUE(fileExists(prefix + ".map.tsv"));
  }
  {
    TempDir dir;
    std::string hap = kHap;
    hap.replace(hap.find("0.7"), 3, "0.6");  // tip 2 adds up to 0.9
    const SummaryResult r = runSummaryTool({genotypeRun(hap).write(dir)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the frequencies of tip 2 of locus 0 add up to 0.9, not 1."), std::string::npos)
        << r.out;
  }
}

// Two runs of 400 samples of independent draws, except that the second run's log-likelihood is
// shifted: only that quantity is warned about, with what to do. The hotspot count, 0 throughout,
// has nothing to diagnose and no warning.
TEST(SummaryTables, ConvergenceWarningsNameTheQuantityAndWhatToDo) {
  TempDir dir;
  RngPtr rng = makeRng(5);
  std::vector<std::string> prefixes;
  for (int run = 0; run < 2; ++run) {
    HandRun r = haplotypeRun();
    r.samples.clear();
    for (int i = 1; i <= 400; ++i) {
      auto draw = [&](double mean) { return mean + gsl_ran_gaussian(rng.get(), mean / 10); };
      r.samples.push_back({10LL * i,
                           draw(2),
                           draw(0.01),
                           {draw(200), draw(300)},
                           {draw(150), draw(250)},
                           {},
                           draw(-50),
                           draw(-100) + run * 10});
    }
    prefixes.push_back(r.write(dir, "run" + std::to_string(run)));
  }
  const SummaryResult r = runSummaryTool(prefixes);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("warning: log_likelihood: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("R-hat"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("Run longer (-iter), let Tessal tune its proposals (-autotune), or use more coupled chains "
                 "(-nChains)."),
      std::string::npos)
      << r.out;
  for (const char* calm :
       {"mean_background_rate", "map_length", "f1", "theta", "hotspot_count", "log_prior"}) {
    EXPECT_EQ(r.out.find(std::string("warning: ") + calm), std::string::npos) << r.out;
  }
  const Table t = readTable(prefixes[0] + ".summary.tsv");
  EXPECT_EQ(t.at(4, "ess"), "NA");
  EXPECT_GT(std::stod(t.at(5, "rhat")), 1.01);
  EXPECT_LT(std::stod(t.at(2, "rhat")), 1.01);
  EXPECT_GT(std::stod(t.at(2, "ess")), 400);
}

}  // namespace
