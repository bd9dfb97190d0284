// VCF and BCF input: a run on a VCF made from a native file gives that file's data set and
// byte-identical output; which sites are kept and why the others are not; phase and ploidy
// deciding the data type; samples and regions; and the refusal of bad input. Every VCF is
// written here as text, and compressed and indexed with htslib itself.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/hts_owners.h"
#include "main/loader.h"
#include "main/options.h"
#include "main/stop.h"
#include "main/vcf_loader.h"
#include "stats.h"
#include "test_support.h"

namespace {

const std::string kExamples = std::string(TESSAL_SOURCE_DIR) + "/examples/";

std::vector<std::string> words(const std::string& text) {
  std::istringstream s(text);
  std::vector<std::string> out;
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

// A VCF header declaring contigs 1 and 2 and GT, with these sample columns.
std::string header(const std::vector<std::string>& samples) {
  std::string h =
      "##fileformat=VCFv4.2\n##contig=<ID=1,length=1000000>\n##contig=<ID=2,length=1000000>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
  if (!samples.empty()) h += "\tFORMAT";
  for (const std::string& s : samples) h += "\t" + s;
  return h + "\n";
}

// A record from "CONTIG POS REF ALT CALL...", with empty ID, QUAL, FILTER and INFO and FORMAT GT.
std::string rec(const std::string& fields) {
  const std::vector<std::string> f = words(fields);
  std::string line = f[0] + "\t" + f[1] + "\t.\t" + f[2] + "\t" + f[3] + "\t.\t.\t.\tGT";
  for (std::size_t i = 4; i < f.size(); ++i) line += "\t" + f[i];
  return line + "\n";
}

struct BgzfCloser {
  void operator()(BGZF* f) const { bgzf_close(f); }
};

// `text` bgzf-compressed into the folder, as bgzip writes it; indexed with tabix when asked.
std::string writeBgzf(const TempDir& dir, const std::string& name, const std::string& text, bool index) {
  const std::string path = dir.path() + "/" + name;
  std::unique_ptr<BGZF, BgzfCloser> file(bgzf_open(path.c_str(), "w"));
  if (!file || bgzf_write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      bgzf_close(file.release()) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
  if (index && tbx_index_build(path.c_str(), 0, &tbx_conf_vcf) != 0)
    throw std::runtime_error("cannot index " + path);
  return path;
}

// The VCF `text` converted by htslib into a BCF in the folder (bgzf-compressed, or written with
// `mode` "wbu" uncompressed); given a CSI index when asked.
std::string writeBcf(const TempDir& dir, const std::string& name, const std::string& text, bool index,
                     const char* mode = "wb") {
  const std::string vcfPath = dir.write(name + ".source.vcf", text);
  const std::string path = dir.path() + "/" + name;
  HtsFilePtr in(hts_open(vcfPath.c_str(), "r"));
  std::unique_ptr<bcf_hdr_t, HeaderCloser> hdr(in ? bcf_hdr_read(in.get()) : nullptr);
  HtsFilePtr out(hts_open(path.c_str(), mode));
  std::unique_ptr<bcf1_t, RecordCloser> record(bcf_init());
  if (!hdr || !out || bcf_hdr_write(out.get(), hdr.get()) != 0)
    throw std::runtime_error("cannot write " + path);
  while (bcf_read(in.get(), hdr.get(), record.get()) == 0) {
    if (bcf_write(out.get(), hdr.get(), record.get()) != 0) throw std::runtime_error("cannot write " + path);
  }
  if (hts_close(out.release()) != 0) throw std::runtime_error("cannot close " + path);
  if (index && bcf_index_build(path.c_str(), 14) != 0) throw std::runtime_error("cannot index " + path);
  std::filesystem::remove(vcfPath);
  return path;
}

// An uncompressed BCF with the header of `headerText` and the records of `recordsText` (two VCFs
// whose headers differ only in their samples), spliced as bytes: htslib writes no such file, but
// reads one.
std::string splicedBcf(const TempDir& dir, const std::string& headerText, const std::string& recordsText) {
  auto parts = [&](const std::string& text) {
    const std::string bytes = readFile(writeBcf(dir, "part.bcf", text, false, "wbu"));
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 5, sizeof length);  // after "BCF\2\2", little-endian
    return std::make_pair(bytes.substr(0, 9 + length), bytes.substr(9 + length));
  };
  return dir.write("spliced.bcf", parts(headerText).first + parts(recordsText).second);
}

// The VCF of a one-locus native file on contig 1: haplotypes 2i and 2i+1 become the phased calls
// of sample i, or, for genotypes, each individual's two rows its unphased call; N becomes '.'.
// REF is the first allele met in row order.
std::string vcfFromNative(const std::string& native) {
  std::istringstream in(native);
  int nloci = 0, n = 0, m = 0;
  std::string type;
  in >> nloci >> type >> n >> m;
  const bool genotypes = type == "g" || type == "G";
  std::vector<std::string> rows(genotypes ? 2 * n : n);
  for (std::string& row : rows) in >> row;
  std::vector<std::string> samples;
  for (std::size_t i = 0; i < rows.size() / 2; ++i) samples.push_back("s" + std::to_string(i));
  std::string vcf = header(samples);
  for (int j = 0; j < m; ++j) {
    std::string position;
    in >> position;
    std::string alleles;  // REF then ALT
    for (const std::string& row : rows) {
      if (row[j] != 'N' && alleles.find(row[j]) == std::string::npos) alleles += row[j];
    }
    if (alleles.size() != 2) throw std::runtime_error("marker " + std::to_string(j) + " is not bi-allelic");
    std::string line = "1 " + position + " " + alleles.substr(0, 1) + " " + alleles.substr(1, 1);
    auto code = [&](char c) { return c == 'N' ? std::string(".") : std::to_string(alleles.find(c)); };
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
      line += " " + code(rows[i][j]) + (genotypes ? "/" : "|") + code(rows[i + 1][j]);
    }
    vcf += rec(line);
  }
  return vcf;
}

struct VcfRead {
  std::string text;  // the native text built
  std::string sites;  // the kept-sites list
  std::string out;
  std::vector<std::string> log;
  int status = -1;  // -1: read
};

// Reads `path` in this process with the given command-line options.
VcfRead readVcf(const std::string& path, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {"Tessal", path};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, log;
  VcfRead r;
  try {
    const RunSettings settings = parseOptions(static_cast<int>(argv.size()), argv.data(), out);
    VariantText read = readVariantFile(settings, log, out);
    r.text = read.native;
    r.sites = read.sites;
  } catch (const RunStopped& stop) {
    r.status = stop.status;
  }
  r.out = out.str();
  std::istringstream lines(log.str());
  for (std::string line; std::getline(lines, line);) r.log.push_back(line);
  return r;
}

std::string lineStarting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "(no line starting with \"" + start + "\")";
}

// The .log from its data-set section on: identical for a native and a VCF run on the same data.
std::vector<std::string> dataSetSection(const std::vector<std::string>& log) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("data type: ", 0) == 0) return std::vector<std::string>(log.begin() + i, log.end());
  }
  return {};
}

void expectSameDataSet(const DataSet& a, const DataSet& b, const std::string& label) {
  EXPECT_EQ(a.dataType, b.dataType) << label;
  EXPECT_EQ(a.nloci, b.nloci) << label;
  EXPECT_EQ(a.nseqs, b.nseqs) << label;
  EXPECT_EQ(a.nmarkers, b.nmarkers) << label;
  EXPECT_EQ(a.seqs, b.seqs) << label;
  EXPECT_EQ(a.SNPs, b.SNPs) << label;
  EXPECT_EQ(a.positions, b.positions) << label;
  EXPECT_EQ(a.scaledPos, b.scaledPos) << label;
  EXPECT_EQ(a.lengths, b.lengths) << label;
  ASSERT_EQ(a.missing.size(), b.missing.size()) << label;
  for (std::size_t i = 0; i < a.missing.size(); ++i) {
    EXPECT_EQ(a.missing[i].locus, b.missing[i].locus) << label;
    EXPECT_EQ(a.missing[i].seq, b.missing[i].seq) << label;
    EXPECT_EQ(a.missing[i].marker, b.missing[i].marker) << label;
  }
}

// The bundled examples as phased (haplotypes) and unphased (genotypes, with missing alleles)
// VCFs, plain, bgzf or BCF, with and without an index and a region: the data set, the .log's
// data-set section and every sample file equal those of the native run with the same seed.
TEST(VcfRun, SameDataSetAndOutputFilesAsTheNativeFile) {
  enum Container { kPlain, kBgzf, kBgzfIndexed, kBcf, kBcfIndexed };
  struct Case {
    const char* example;
    Container container;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"haplotypes.txt", kPlain, {}},
      {"haplotypes.txt", kBgzfIndexed, {"-region", "1:557-18788"}},
      {"haplotypes.txt", kBcfIndexed, {"-region", "1:1-20000"}},
      {"genotypes.txt", kPlain, {"-region", "1:1-20000"}},
      {"genotypes.txt", kBgzf, {"-region", "1:3564-19074"}},
      {"genotypes.txt", kBgzfIndexed, {"-region", "1:3564-19074"}},
      {"genotypes.txt", kBcf, {}},
  };
  // Short in the sanitizer build, whose chain checks itself around every move.
  const std::vector<std::string> run = underSanitizer()
                                           ? words("-burnin 0 -iter 5 -thin 5 -nChains 1 -seed 11")
                                           : words("-burnin 5 -iter 20 -thin 5 -nChains 2 -seed 11");
  for (const Case& c : cases) {
    const std::string label = std::string(c.example) + " container " + std::to_string(c.container);
    TempDir dir;
    const std::string nativeText = readFile(kExamples + c.example);
    const std::string native = dir.write(c.example, nativeText);
    const std::string vcf = vcfFromNative(nativeText);
    std::string path;
    switch (c.container) {
      case kPlain:
        path = dir.write("data.vcf", vcf);
        break;
      case kBgzf:
        path = writeBgzf(dir, "data.vcf.gz", vcf, false);
        break;
      case kBgzfIndexed:
        path = writeBgzf(dir, "data.vcf.gz", vcf, true);
        break;
      case kBcf:
        path = writeBcf(dir, "data.bcf", vcf, false);
        break;
      case kBcfIndexed:
        path = writeBcf(dir, "data.bcf", vcf, true);
        break;
    }
    const std::string prefix = dir.path() + "/fromvcf";
    std::vector<std::string> nativeArgs = {native};
    nativeArgs.insert(nativeArgs.end(), run.begin(), run.end());
    std::vector<std::string> vcfArgs = {path, "-prefix", prefix};
    vcfArgs.insert(vcfArgs.end(), run.begin(), run.end());
    vcfArgs.insert(vcfArgs.end(), c.options.begin(), c.options.end());
    const RunResult a = runTessalBinary(nativeArgs);
    const RunResult b = runTessalBinary(vcfArgs);
    ASSERT_EQ(a.status, 0) << label << a.out << a.err;
    ASSERT_EQ(b.status, 0) << label << b.out << b.err;

    std::vector<std::string> suffixes = {".rho", ".rhoBackg", ".rec", ".hotsp", ".monitor"};
    if (std::string(c.example) == "genotypes.txt") suffixes.push_back(".hap");
    for (const std::string& s : suffixes) {
      ASSERT_TRUE(fileExists(prefix + s)) << label << s;
      EXPECT_EQ(readFile(native + s), readFile(prefix + s)) << label << s;
    }
    const std::vector<std::string> nativeLog = readLines(native + ".log"),
                                   vcfLog = readLines(prefix + ".log");
    ASSERT_FALSE(dataSetSection(nativeLog).empty()) << label;
    EXPECT_EQ(dataSetSection(nativeLog), dataSetSection(vcfLog)) << label;
    expectSameDataSet(dataFromText(nativeText), dataFromText(readFile(prefix + ".input.txt")), label);
  }
}

// One record for each reason a site is skipped, and the sites that stay.
TEST(VcfSites, OnlyBiallelicSnpsSeenWithBothAllelesAreKept) {
  TempDir dir;
  const std::string path =
      dir.write("sites.vcf", header({"a", "b"}) +                          //
                                 rec("1 100 A G 0|1 0|0") +                // kept
                                 rec("1 150 AT A 0|1 0|0") +               // indel
                                 rec("1 160 AC GT 0|1 0|0") +              // multi-base
                                 rec("1 170 A G,T 0|1 2|0") +              // multi-allelic
                                 rec("1 180 A <DEL> 0|1 0|0") +            // symbolic
                                 rec("1 185 A * 0|1 0|0") +                // symbolic
                                 rec("1 190 N A 0|1 0|0") +                // not A/C/G/T
                                 "1\t195\t.\tC\tT\t.\t.\t.\tDP\t3\t4\n" +  // without genotypes
                                 rec("1 200 C T 1|1 .|1") +  // monomorphic: missing calls do not count
                                 rec("1 210 G A 0|0 0|0") +  // monomorphic
                                 rec("1 220 G . 0|0 0|0") +  // monomorphic: no ALT
                                 rec("1 230 c t 0|1 1|.") +  // kept, in upper case
                                 rec("1 230 G A 0|1 0|0") +  // position already kept
                                 rec("1 240 T C 1|0 0|1"));  // kept
  const VcfRead r = readVcf(path);
  ASSERT_EQ(r.status, -1) << r.out;
  EXPECT_EQ(r.text, "1\nh\n4 3\nACC\nGTT\nATT\nANC\n100 230 240\n");
  EXPECT_EQ(lineStarting(r.log, "skipped sites: "),
            "skipped sites: symbolic 2, multi-allelic 1, indel 1, multi-base 1, not A/C/G/T 1, without "
            "genotypes 1, "
            "monomorphic 3, position already kept 1");
  EXPECT_EQ(lineStarting(r.log, "locus 0: "), "locus 0: 1, 3 sites kept of 14 records");
  EXPECT_NE(r.out.find("Read 3 sites in 1 locus from " + path + "; 11 records skipped"), std::string::npos)
      << r.out;
}

// Haplotypes when every kept call is phased or haploid (a call with every allele missing states
// no phase), genotypes otherwise; ploidy must hold within a locus, and a genotype needs two.
TEST(VcfCalls, PhaseAndPloidyDecideTheDataType) {
  struct Case {
    const char* name;
    const char* site100;  // calls of samples a and b at 1:100 (A/G) and 1:200 (C/T)
    const char* site200;
    std::string text;     // the native text, or
    std::string refusal;  // a snippet of the refusal
  };
  const std::string rows = "100 200\n";
  const std::vector<Case> cases = {
      {"phased diploid", "0|1 0|0", "1|0 1|1", "1\nh\n4 2\nAT\nGC\nAT\nAT\n" + rows, ""},
      {"haploid beside diploid", "0|1 1", "1|1 0", "1\nh\n3 2\nAT\nGT\nGC\n" + rows, ""},
      {"all haploid", "0 1", "1 0", "1\nh\n2 2\nAT\nGC\n" + rows, ""},
      {"one unphased call", "0/1 0|0", "1|0 1|1", "1\ng\n2 2\nAT\nGC\nAT\nAT\n" + rows, ""},
      {"all-missing call states no phase", "0|1 ./.", "1|0 1|1", "1\nh\n4 2\nAT\nGC\nNT\nNT\n" + rows, ""},
      {"half-missing unphased call", "0/. 1|1", "1|0 0|1", "1\ng\n2 2\nAT\nNC\nGC\nGT\n" + rows, ""},
      // A homozygous call reads the same in either order: unphased, it states no phase.
      {"unphased homozygous calls", "0|1 0/0", "1|0 1/1", "1\nh\n4 2\nAT\nGC\nAT\nAT\n" + rows, ""},
      {"unphased heterozygous call", "0|1 1/0", "1|0 1/1", "1\ng\n2 2\nAT\nGC\nGT\nAT\n" + rows, ""},
      {"lone dot for a whole call", "0/1 .", "1/0 1/1", "1\ng\n2 2\nAT\nGC\nNT\nNT\n" + rows, ""},
      {"haploid in genotypes", "0/1 1", "1/0 0", "",
       "sample b is haploid at 1:100, but the data are unphased genotypes (sample a at 1:100 is unphased)"},
      {"ploidy changes in a locus", "0|1 1|1", "1|0 0", "",
       "sample b is haploid at 1:200 but diploid at 1:100, in the same locus 1."},
      {"triploid", "0|1|1 0|0", "1|0 1|1", "", "sample a has 3 alleles at 1:100; only haploid and diploid"},
      {"allele beyond ALT", "0|2 0|0", "1|0 1|1", "",
       "sample a has allele 2 at 1:100, which has only REF and ALT."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path =
        dir.write("calls.vcf", header({"a", "b"}) + rec(std::string("1 100 A G ") + c.site100) +
                                   rec(std::string("1 200 C T ") + c.site200));
    const VcfRead r = readVcf(path);
    if (c.refusal.empty()) {
      ASSERT_EQ(r.status, -1) << c.name << ": " << r.out;
      EXPECT_EQ(r.text, c.text) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_NE(r.out.find("Input file " + path + ": " + c.refusal), std::string::npos)
          << c.name << ": " << r.out;
    }
  }
}

// The data type and its reason go to standard output as well as to the .log.
TEST(VcfCalls, TheDataTypeAndItsReasonAreSaid) {
  TempDir dir;
  const std::string path = dir.write("h.vcf", header({"a", "b"}) + rec("1 100 A G 0|1 0/0") + rec("1 200 C T 1|0 1/1"));
  const VcfRead r = readVcf(path);
  ASSERT_EQ(r.status, -1) << r.out;
  const std::string reason =
      "haplotypes (every kept call that may be heterozygous phased or haploid; 2 unphased homozygous calls, which "
      "carry no phase)";
  EXPECT_EQ(lineStarting(r.log, "calls: "), "calls: " + reason);
  EXPECT_NE(r.out.find("Data type: " + reason + ".\n"), std::string::npos) << r.out;
  const VcfRead g = readVcf(dir.write("g.vcf", header({"a", "b"}) + rec("1 100 A G 0|0 1/0") + rec("1 200 C T 1|0 1|1")));
  ASSERT_EQ(g.status, -1) << g.out;
  EXPECT_NE(g.out.find("Data type: unphased genotypes (sample b at 1:100 is unphased).\n"), std::string::npos) << g.out;
}

// The samples kept come in the order of the file whatever the order asked, and a site is judged
// on them alone.
TEST(VcfSamples, KeptInFileOrderAndSitesJudgedOnThemAlone) {
  TempDir dir;
  const std::string path =
      dir.write("s.vcf", header({"a", "b", "c"}) + rec("1 100 A G 0|0 0|1 1|1") +
                             rec("1 200 C T 0|0 0|1 0|0") + rec("1 300 G A 0|0 1|0 1|1"));
  const std::string list = dir.write("keep.txt", "c\r\n\na\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-samples", "c,a"}, std::vector<std::string>{"-samples-file", list}}) {
    const VcfRead r = readVcf(path, options);
    ASSERT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(r.text, "1\nh\n4 2\nAG\nAG\nGA\nGA\n100 300\n") << options[0];
    EXPECT_EQ(lineStarting(r.log, "samples kept: "), "samples kept: 2 of 3: a c");
    EXPECT_EQ(lineStarting(r.log, "locus 0: "), "locus 0: 1, 2 sites kept of 3 records");
  }
  const VcfRead all = readVcf(path);
  ASSERT_EQ(all.status, -1) << all.out;
  EXPECT_EQ(all.text, "1\nh\n6 3\nACG\nACG\nACA\nGTG\nGCA\nGCA\n100 200 300\n");

  // ^ leaves the samples out, by list or by file.
  const std::string leaveOut = dir.write("out.txt", "b\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-samples", "^b"}, std::vector<std::string>{"-samples-file", "^" + leaveOut}}) {
    const VcfRead r = readVcf(path, options);
    ASSERT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(r.text, "1\nh\n4 2\nAG\nAG\nGA\nGA\n100 300\n") << options[1];
    EXPECT_EQ(lineStarting(r.log, "samples kept: "), "samples kept: 2 of 3: a c");
  }
  VcfRead r = readVcf(path, {"-samples", "^a,b,c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Input file " + path + ": no sample is left once -samples leaves its samples out."),
            std::string::npos)
      << r.out;
  r = readVcf(path, {"-samples", "^a,zz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("sample \"zz\" (-samples) is not in the file."), std::string::npos) << r.out;
}

// -apply-filters keeps the records whose FILTER holds one of its names ("." for none set), as
// bcftools's -f; the .log counts what it left out by FILTER value, and, with or without it, the
// kept sites whose FILTER is set to something else than PASS.
TEST(VcfFilters, ApplyFiltersAsBcftoolsAndCountsInTheLog) {
  TempDir dir;
  std::string text = header({"a", "b"});
  text.insert(text.find("#CHROM"), "##FILTER=<ID=LowQual,Description=\"low\">\n##FILTER=<ID=q10,Description=\"q\">\n");
  const char* records[][3] = {{"100", "PASS", "0|1\t1|0"}, {"150", "PASS", "1|1\t0|0"},
                              {"200", ".", "0|1\t0|0"},    {"300", "LowQual", "1|0\t0|0"},
                              {"400", "q10;LowQual", "0|0\t0|1"}, {"500", "PASS", "0|1\t1|1"}};
  for (const auto& r : records) text += std::string("1\t") + r[0] + "\t.\tA\tG\t.\t" + r[1] + "\t.\tGT\t" + r[2] + "\n";
  const std::string path = dir.write("f.vcf", text);
  struct Case {
    std::vector<std::string> options;
    std::string positions;  // of the kept sites
    std::string filtersLine, notPassLine;
  };
  const std::string none = "(no line starting with \"";
  const std::vector<Case> cases = {
      {{}, "100 150 200 300 400 500", none + "filters: \")",
       "sites kept with a FILTER other than PASS: LowQual 1, q10;LowQual 1"},
      {{"-apply-filters", "PASS"}, "100 150 500",
       "filters: -apply-filters PASS left out 3 records: . 1, LowQual 1, q10;LowQual 1",
       none + "sites kept with a FILTER\")"},
      {{"-apply-filters", "PASS,."}, "100 150 200 500",
       "filters: -apply-filters PASS,. left out 2 records: LowQual 1, q10;LowQual 1",
       none + "sites kept with a FILTER\")"},
      {{"-apply-filters", "LowQual"}, "300 400", "filters: -apply-filters LowQual left out 4 records: PASS 3, . 1",
       "sites kept with a FILTER other than PASS: LowQual 1, q10;LowQual 1"},
  };
  for (const Case& c : cases) {
    const VcfRead r = readVcf(path, c.options);
    const std::string label = c.options.empty() ? "none" : c.options[1];
    ASSERT_EQ(r.status, -1) << label << r.out;
    const std::vector<std::string> lines = words(r.text.substr(r.text.rfind('\n', r.text.size() - 2)));
    std::string positions;
    for (const std::string& p : lines) positions += (positions.empty() ? "" : " ") + p;
    EXPECT_EQ(positions, c.positions) << label;
    EXPECT_EQ(lineStarting(r.log, "filters: "), c.filtersLine) << label;
    EXPECT_EQ(lineStarting(r.log, "sites kept with a FILTER"), c.notPassLine) << label;
  }
  const VcfRead q = readVcf(path, {"-apply-filters", "q10"});
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.out.find("contig 1 has 1 site kept of 6 records (skipped: none; 5 left out by -apply-filters); a "
                       "locus needs at least 2."),
            std::string::npos)
      << q.out;
}

// Regions are loci in the order given and hold the records whose POS lies in them, whether
// read through an index or streamed; without regions each contig is a locus, in file order.
TEST(VcfRegions, LociInTheOrderGivenThroughTheIndexOrStreamed) {
  const std::string vcf = header({"a"}) + rec("1 95 AAAAAAAAA A 0|1") + rec("1 100 A G 0|1") +
                          rec("1 200 C T 1|0") + rec("1 300 G A 0|1") + rec("2 100 T C 1|0") +
                          rec("2 200 A C 0|1");
  const std::vector<std::string> regions = {"-region", "2:1-1000", "-region", "1:96-250"};
  const std::string twoLoci = "2\nh\n2 2\nCA\nTC\n100 200\n2 2\nAT\nGC\n100 200\n";
  TempDir dir;
  struct Case {
    std::string path;
    const char* how;
  };
  const std::vector<Case> cases = {
      {dir.write("plain.vcf", vcf), "(streamed)"},
      {writeBgzf(dir, "noindex.vcf.gz", vcf, false), "(streamed)"},
      {writeBgzf(dir, "indexed.vcf.gz", vcf, true), "(through the index)"},
      {writeBcf(dir, "indexed.bcf", vcf, true), "(through the index)"},
  };
  for (const Case& c : cases) {
    const VcfRead r = readVcf(c.path, regions);
    ASSERT_EQ(r.status, -1) << c.path << r.out;
    EXPECT_EQ(r.text, twoLoci) << c.path;
    EXPECT_EQ(lineStarting(r.log, "regions: "), std::string("regions: 2:1-1000 1:96-250 ") + c.how) << c.path;
    EXPECT_EQ(lineStarting(r.log, "locus 0: "), "locus 0: 2:1-1000, 2 sites kept of 2 records") << c.path;
    // The indel at 95 reaches into 1:96-250 but is not the region's.
    EXPECT_EQ(lineStarting(r.log, "locus 1: "), "locus 1: 1:96-250, 2 sites kept of 2 records") << c.path;

    // A whole contig, an open end and commas in a number, as bcftools takes them.
    const VcfRead forms = readVcf(c.path, {"-region", "2", "-region", "1:9,6-"});
    ASSERT_EQ(forms.status, -1) << c.path << forms.out;
    EXPECT_EQ(forms.text, "2\nh\n2 2\nCA\nTC\n100 200\n2 3\nATG\nGCA\n100 200 300\n") << c.path;
    EXPECT_EQ(lineStarting(forms.log, "locus 1: "), "locus 1: 1:9,6-, 3 sites kept of 3 records") << c.path;

    const VcfRead whole = readVcf(c.path);
    ASSERT_EQ(whole.status, -1) << c.path << whole.out;
    EXPECT_EQ(whole.text, "2\nh\n2 3\nATG\nGCA\n100 200 300\n2 2\nCA\nTC\n100 200\n") << c.path;
    EXPECT_EQ(lineStarting(whole.log, "regions: "), "regions: none, one locus per contig (streamed)");
    EXPECT_EQ(lineStarting(whole.log, "locus 0: "), "locus 0: 1, 3 sites kept of 4 records");
  }

  // A contig with a colon in its name is read through the index too.
  std::string colon = vcf;
  colon.replace(colon.find("##contig=<ID=2,"), 15, "##contig=<ID=HLA:2,");
  for (std::size_t at = colon.find("\n2\t"); at != std::string::npos; at = colon.find("\n2\t")) {
    colon.replace(at, 3, "\nHLA:2\t");
  }
  const VcfRead r = readVcf(writeBgzf(dir, "colon.vcf.gz", colon, true), {"-region", "HLA:2:1-1000"});
  ASSERT_EQ(r.status, -1) << r.out;
  EXPECT_EQ(r.text, "1\nh\n2 2\nCA\nTC\n100 200\n");
  EXPECT_EQ(lineStarting(r.log, "regions: "), "regions: HLA:2:1-1000 (through the index)");
}

// Every bad input ends the run with status 1 and a message naming the file and what is wrong,
// and never crashes (this table also runs in the sanitizer build).
TEST(VcfInput, BadInputIsRefusedWithAMessage) {
  const std::string good =
      header({"a", "b"}) + rec("1 100 A G 0|1 1|0") + rec("1 200 C T 1|1 0|0") + rec("1 300 G A 0|0 0|1");
  auto truncate = [](const std::string& path, std::uintmax_t drop) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - drop);
    return path;
  };
  auto corruptMiddle = [](const std::string& path) {
    std::string bytes = readFile(path);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
      bytes[i] = static_cast<char>(~bytes[i]);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // writes the input, returns its path
    std::vector<std::string> options;
    std::string message;  // a stable snippet; the message names the file unless it is about an option
  };
  // An index left from an earlier version of the file: the records have moved since.
  auto staleIndex = [&](const TempDir& d, bool asBcf) {
    std::string later = good;
    later.insert(later.find("#CHROM"), "##source=" + std::string(300, 'x') + "\n");
    for (int pos = 400; pos < 4000; pos += 10) later += rec("1 " + std::to_string(pos) + " G A 0|0 0|1");
    const std::string path = asBcf ? writeBcf(d, "s.bcf", good, true) : writeBgzf(d, "s.vcf.gz", good, true);
    const std::string index = path + (asBcf ? ".csi" : ".tbi");
    const std::string kept = readFile(index);
    if (asBcf) {
      writeBcf(d, "s.bcf", later, false);
    } else {
      writeBgzf(d, "s.vcf.gz", later, false);
    }
    std::ofstream(index, std::ios::binary) << kept;
    return path;
  };
  const std::vector<Case> cases = {
      {"bgzf cut inside its data",
       [&](const TempDir& d) { return truncate(writeBgzf(d, "t.vcf.gz", good, false), 40); },
       {},
       "the file has no end-of-file marker; it is truncated."},
      {"bgzf without its end-of-file block",
       [&](const TempDir& d) { return truncate(writeBgzf(d, "t.vcf.gz", good, false), 28); },
       {},
       "the file has no end-of-file marker; it is truncated."},
      {"bgzf cut before htslib can tell it",
       [&](const TempDir& d) {
         const std::string path = writeBgzf(d, "t.vcf.gz", good, false);
         return truncate(path, std::filesystem::file_size(path) - 20);
       },
       {},
       "compressed, but htslib cannot read it as VCF or BCF"},
      {"corrupt BCF",
       [&](const TempDir& d) { return corruptMiddle(writeBcf(d, "c.bcf", good, false)); },
       {},
       "truncated or corrupt"},
      {"plain VCF cut inside a record",
       [&](const TempDir& d) { return d.write("t.vcf", good.substr(0, good.size() - 12)); },
       {},
       "the record at 1:300 has no genotype columns, though the header names samples"},
      {"a call read as text (an empty key before GT)",
       [&](const TempDir& d) {
         return d.write("k.vcf", header({"a", "b"}) + rec("1 100 A G 0|1 1|0") + "1\t200\t.\tC\tT\t.\t.\t.\t:GT\t.|1\t1\n");
       },
       {},
       "the genotypes at 1:200 are malformed."},
      {"BCF records with fewer samples than the header",
       [&](const TempDir& d) {
         return splicedBcf(d, header({"a", "b", "c"}) + rec("1 100 A G 0|1 1|0 0|0"), good);
       },
       {},
       "the record at 1:100 has 2 samples, but the header names 3; the file is corrupt."},
      {"BCF records with more samples than the header",
       [&](const TempDir& d) {
         return splicedBcf(d, good, header({"a", "b", "c"}) + rec("1 100 A G 0|1 1|0 0|0") + rec("1 200 C T 0|1 1|0 0|0"));
       },
       {"-samples", "a"},
       "the record at 1:100 has 3 samples, but the header names 2; the file is corrupt."},
      {"stale tabix index",
       [&](const TempDir& d) { return staleIndex(d, false); },
       {"-region", "1:1-100000"},
       "the file or its index is corrupt or out of date: reading through the index stopped after the header "
       "(rebuild the index with bcftools index or tabix)."},
      {"stale CSI index",
       [&](const TempDir& d) { return staleIndex(d, true); },
       {"-region", "1:1-100000"},
       "the file or its index is corrupt or out of date"},
      {"header without samples",
       [&](const TempDir& d) { return d.write("n.vcf", header({}) + "1\t100\t.\tA\tG\t.\t.\t.\n"); },
       {},
       "the header names no sample, so the file holds no genotype."},
      {"unknown contig, indexed",
       [&](const TempDir& d) { return writeBgzf(d, "i.vcf.gz", good, true); },
       {"-region", "7:1-100"},
       "region 7:1-100: the file has no contig \"7\"; its contigs are 1, 2."},
      {"unknown contig, streamed",
       [&](const TempDir& d) { return d.write("s.vcf", good); },
       {"-region", "7:1-100"},
       "region 7:1-100: the file has no contig \"7\"; its contigs are 1, 2."},
      {"unknown whole contig among many",
       [&](const TempDir& d) {
         std::string text = good;
         std::string lines;
         for (int c = 3; c <= 25; ++c) lines += "##contig=<ID=" + std::to_string(c) + ">\n";
         text.insert(text.find("##FORMAT"), lines);
         return d.write("m.vcf", text);
       },
       {"-region", "chr1"},
       "region chr1: the file has no contig \"chr1\"; its contigs are 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
       "13, 14, 15, 16, 17, 18, 19, 20, ... (25 in all)."},
      {"contig numbers with a gap",
       [&](const TempDir& d) {
         std::string text = good;
         text.replace(text.find("##contig=<ID=2,"), 15, "##contig=<ID=2,IDX=5,");
         return d.write("x.vcf", text);
       },
       {"-region", "7:1-100"},
       "region 7:1-100: the file has no contig \"7\"; its contigs are 1, 2."},
      {"a single position is no stretch",
       [&](const TempDir& d) { return writeBgzf(d, "i.vcf.gz", good, true); },
       {"-region", "1:100"},
       "region 1:100: the file has no contig \"1:100\"; its contigs are 1, 2."},
      {"empty region",
       [&](const TempDir& d) { return writeBgzf(d, "i.vcf.gz", good, true); },
       {"-region", "1:400-500"},
       "region 1:400-500 has 0 sites kept of 0 records (skipped: none); a locus needs at least 2."},
      {"one site left in a region",
       [&](const TempDir& d) { return d.write("s.vcf", good); },
       {"-region", "1:150-300", "-samples", "b"},
       "region 1:150-300 has 1 site kept of 2 records (skipped: monomorphic 1); a locus needs at least 2."},
      {"one site left on a contig",
       [&](const TempDir& d) { return d.write("s.vcf", good + rec("2 50 A C 0|1 0|0")); },
       {},
       "contig 2 has 1 site kept of 1 record (skipped: none); a locus needs at least 2."},
      {"no GT in any record",
       [&](const TempDir& d) {
         std::string text = good;
         for (std::size_t at = text.find("\tGT\t"); at != std::string::npos; at = text.find("\tGT\t")) {
           text.replace(at, 4, "\tDP\t");
         }
         return d.write("g.vcf", text);
       },
       {},
       "no record has a genotype (GT) field."},
      {"records out of order",
       [&](const TempDir& d) {
         return d.write("o.vcf", good + rec("1 250 A C 0|1 0|0") + rec("1 260 A C 0|1 0|0"));
       },
       {},
       "the records are not sorted: 1:250 comes after 1:300."},
      {"contig coming back",
       [&](const TempDir& d) {
         return d.write("o.vcf", good + rec("2 50 A C 0|1 0|0") + rec("1 400 A C 0|1 0|0"));
       },
       {},
       "the records are not sorted: contig 1 comes back at 1:400 after 2."},
      {"unknown sample",
       [&](const TempDir& d) { return d.write("s.vcf", good); },
       {"-samples", "a,zz"},
       "sample \"zz\" (-samples) is not in the file."},
      {"malformed region",
       [&](const TempDir& d) { return d.write("s.vcf", good); },
       {"-region", "1:300-100"},
       "Option -region needs CHR, CHR:FROM-TO or CHR:FROM- with whole numbers 1 <= FROM <= TO, not "
       "\"1:300-100\". Exit."},
      {"overlapping regions",
       [&](const TempDir& d) { return d.write("s.vcf", good); },
       {"-region", "1:1-150", "-region", "1:150-300"},
       "Option -region: 1:150-300 overlaps 1:1-150. Exit."},
      {"region on native input",
       [&](const TempDir& d) { return d.write("n.txt", "1 h 2 2 AC AT 1 2"); },
       {"-region", "1:1-100"},
       "Option -region needs a VCF or BCF input file; "},
      {"both sample options",
       [&](const TempDir& d) { return d.write("s.vcf", good); },
       {"-samples", "a", "-samples-file", "/dev/null"},
       "Options -samples and -samples-file cannot be used together."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.make(dir);
    std::vector<std::string> args = {path, "-burnin", "0", "-iter", "0", "-nChains", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runTessalBinary(args);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out << r.err;
    if (c.message.rfind("Option", 0) != 0) {
      EXPECT_NE(r.out.find("Input file " + path + ": "), std::string::npos) << c.name << ": " << r.out;
    }
  }
}

// The format is told by content: a VCF or BCF under any name is read through htslib, anything
// else by the native loader, whatever its name.
TEST(VcfInput, RecognisedByContentNotByName) {
  TempDir dir;
  const std::string vcf = header({"a"}) + rec("1 100 A G 0|1") + rec("1 200 C T 1|0");
  struct Case {
    std::string path;
    const char* secondLogLine;
  };
  const std::vector<Case> cases = {
      {dir.write("vcf.txt", vcf), "input: "},
      {writeBgzf(dir, "bgzf.dat", vcf, false), "input: "},
      {writeBcf(dir, "bcf.vcf", vcf, false), "input: "},
      {dir.write("native.vcf", "1 h 2 2 AC AT 1 2"), "data type: h"},
  };
  for (const Case& c : cases) {
    const RunResult r =
        runTessalBinary({c.path, "-burnin", "0", "-iter", "0", "-nChains", "1", "-seed", "2"});
    ASSERT_EQ(r.status, 0) << c.path << r.out << r.err;
    const std::vector<std::string> log = readLines(c.path + ".log");
    ASSERT_GE(log.size(), 2u) << c.path;
    EXPECT_EQ(log[0], "seed: 2");
    EXPECT_EQ(log[1].rfind(c.secondLogLine, 0), 0u) << c.path << ": " << log[1];
  }
  EXPECT_EQ(readLines(cases[2].path + ".log")[1], "input: " + cases[2].path + " (BCF, bgzf)");
  // The native file read under the default prefix needs no copy; the VCFs always get one, and
  // the list of their kept sites.
  EXPECT_FALSE(fileExists(cases[3].path + ".input.txt"));
  EXPECT_FALSE(fileExists(cases[3].path + ".sites.tsv"));
  EXPECT_TRUE(fileExists(cases[0].path + ".sites.tsv"));
  EXPECT_EQ(readFile(cases[0].path + ".input.txt"), "1\nh\n2 2\nAT\nGC\n100 200\n");
}

// PREFIX.sites.tsv: the kept samples, then every site of the data set in its order (locus by
// locus, as the regions were given) with its contig, POS, ID as written and REF and ALT in upper
// case. A resume leaves it as it is.
TEST(VcfSites, TheKeptSitesFileListsEverySiteOfTheDataSet) {
  TempDir dir;
  const std::string path = dir.write(
      "ids.vcf", header({"a", "b", "c"}) +
                     "1\t100\trs1\ta\tg\t.\t.\t.\tGT\t0|1\t1|0\t0|0\n"
                     "1\t150\trs2\tAT\tA\t.\t.\t.\tGT\t0|1\t1|0\t0|0\n"
                     "1\t200\t.\tC\tT\t.\t.\t.\tGT\t1|1\t0|0\t0|1\n"
                     "2\t100\trs3;rs4\tT\tC\t.\t.\t.\tGT\t1|0\t0|1\t1|1\n"
                     "2\t300\trs5\tG\tA\t.\t.\t.\tGT\t0|1\t0|0\t1|0\n");
  const std::string prefix = dir.path() + "/run";
  const std::vector<std::string> args = {path, "-prefix", prefix, "-samples", "^b", "-region", "2", "-region",
                                         "1:1-250", "-burnin", "0", "-iter", "2", "-nChains", "1", "-checkpoint", "1"};
  const RunResult r = runTessalBinary(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(prefix + ".sites.tsv"),
            "#samples\ta\tc\n"
            "locus\tchrom\tpos\tid\tref\talt\n"
            "0\t2\t100\trs3;rs4\tT\tC\n"
            "0\t2\t300\trs5\tG\tA\n"
            "1\t1\t100\trs1\tA\tG\n"
            "1\t1\t200\t.\tC\tT\n");
  // The data set in the same order.
  EXPECT_EQ(readFile(prefix + ".input.txt"), "2\nh\n4 2\nCG\nTA\nCA\nCG\n100 300\n4 2\nAT\nGT\nAC\nAT\n100 200\n");
  std::ofstream(prefix + ".sites.tsv") << "left alone\n";
  const RunResult resumed = runTessalBinary({path, "-prefix", prefix, "-resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(readFile(prefix + ".sites.tsv"), "left alone\n");
}

// The bundled VCF example holds the hotspot fixture it was made from.
TEST(VcfInput, BundledExampleIsTheHotspotFixture) {
  const VcfRead r = readVcf(kExamples + "hotspot.vcf.gz");
  ASSERT_EQ(r.status, -1) << r.out;
  EXPECT_EQ(lineStarting(r.log, "locus 0: "), "locus 0: chr1, 97 sites kept of 97 records");
  const std::string fixture =
      readFile(std::string(TESSAL_SOURCE_DIR) + "/tests/fixtures/hotspot/hotspot.txt");
  expectSameDataSet(dataFromText(fixture), dataFromText(r.text), "hotspot");
}

// The .log of a VCF run: the seed, then the source, regions, samples, data type, skipped sites
// and loci, then the native data-set section.
TEST(VcfLog, SourceLinesBetweenTheSeedAndTheDataSet) {
  TempDir dir;
  const std::string path =
      writeBgzf(dir, "l.vcf.gz",
                header({"a", "b", "c"}) + rec("1 100 A G 0/1 0|0 1|1") + rec("1 150 AT A 0|1 0|0 0|0") +
                    rec("1 200 C T 1|0 0|0 1|1") + rec("1 300 C T 0|0 0|0 1|1"),
                true);
  const RunResult r = runTessalBinary({path, "-region", "1:1-1000", "-samples", "b,a", "-burnin", "0",
                                       "-iter", "0", "-nChains", "1", "-seed", "4"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> log = readLines(path + ".log");
  const std::vector<std::string> expected = {
      "seed: 4",
      "input: " + path + " (VCF, bgzf)",
      "regions: 1:1-1000 (through the index)",
      "samples kept: 2 of 3: a b",
      "calls: unphased genotypes (sample a at 1:100 is unphased)",
      "skipped sites: symbolic 0, multi-allelic 0, indel 1, multi-base 0, not A/C/G/T 0, without genotypes "
      "0, "
      "monomorphic 1, position already kept 0",
      "locus 0: 1:1-1000, 2 sites kept of 4 records",
      "data type: g",
      "nseqs: 4",
  };
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
  EXPECT_EQ(readFile(path + ".input.txt"), "1\ng\n2 2\nAT\nGC\nAC\nAC\n100 200\n");
}

}  // namespace
