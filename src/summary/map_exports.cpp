// The genetic-map exports. Positions are the run's own (VCF POS, 1-based); the BED-like files
// are 0-based and half-open, so the gap from the marker at POS a to the one at POS b, whose rate
// holds from a up to b, is the interval [a - 1, b - 1). Neighbouring gaps then tile the
// chromosome, as genome browsers and bedtools expect of a bedGraph.
#include "summary/map_exports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "main/command_line.h"
#include "main/stop.h"
#include "summary/table_file.h"

namespace summary {

namespace {

// The first run with kept sites stands for all of them; null means that no run has any. The
// pointer leads into runs and holds only while that vector is unchanged.
const KeptSites* keptSitesOf(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.sites) return &*r.sites;
  }
  return nullptr;
}

// The cast truncates, which loses nothing for marker positions once exportLayout has found them to
// be whole.
std::int64_t bp(double position) { return static_cast<std::int64_t>(position); }

// Map positions in cM in fixed notation, as genetic maps print them, to 1e-8 cM (about a base
// pair at 0.0001 cM/Mb).
std::string centiMorgans(double x) {
  std::ostringstream s;
  s << std::fixed;
  s.precision(8);
  s << x;
  return s.str();
}

// A file name as a track name: no double quotes inside the quoted field.
std::string trackName(const std::string& out, const std::string& what) {
  // "results/run1" with "rate" becomes "run1 rate": the directory is cut off, and a name without a
  // slash is used whole.
  std::string name = out.substr(out.find_last_of('/') == std::string::npos ? 0 : out.find_last_of('/') + 1);
  std::replace(name.begin(), name.end(), '"', '\'');
  return name + " " + what;
}

}  // namespace

// Groups the loci by chromosome and checks what writeMapExports takes for granted: whole positions
// and loci that do not overlap. nullopt means that the maps are skipped. At least one run is
// needed, and the positions are those of the first run.
std::optional<std::vector<ChromosomeLoci>> exportLayout(const SummarySettings& settings,
                                                         const std::vector<Run>& runs, std::ostream& out) {
  const KeptSites* sites = keptSitesOf(runs);
  const DataSet& data = runs[0].data;
  // The rates are converted to cM/Mb with Ne, so without it there is nothing to export, and -chrom
  // is not looked at.
  if (!settings.haveNe()) return std::nullopt;
  std::vector<std::string> contig;
  if (sites != nullptr) {
    if (!settings.chrom.empty()) {
      refuseExit(out, "Option -chrom is for runs from Tessal's native input; run " + runs[0].prefix +
                      " was read from a VCF or BCF, whose contigs " + sites->path + " gives.");
    }
    contig = locusContigs(*sites);
  } else if (settings.chrom.empty()) {
    out << "note: no genetic-map exports (.hapmap.txt, .plink.map, .rate.bedGraph, .hotspots.bed): the run"
        << (runs.size() > 1 ? "s were" : " was") << " made from Tessal's native input, which names no "
        << "chromosome; give it with -chrom NAME.\n";
    return std::nullopt;
  } else {
    // Native input has one name for all loci, so they all end up on a single chromosome below.
    contig.assign(data.nloci, settings.chrom);
  }

  for (int k = 0; k < data.nloci; ++k) {
    for (int j = 0; j < data.nmarkers[k]; ++j) {
      const double p = data.positions[k][j];
      // Written as !(p >= 1) so that NaN is caught too. The upper bound lies below 2^53, up to
      // which a double holds every whole number exactly, so the conversion in bp() is exact.
      if (!(p >= 1) || p != std::floor(p) || p > 9e15) {
        std::ostringstream m;
        m.precision(12);
        m << "The genetic maps need whole positions from 1 (1-based, as in a VCF), but marker " << j
          << " of locus " << k << " is at " << p << " bp in " << runs[0].dataPath << ".";
        refuseExit(out, m.str());
      }
    }
  }

  // Chromosomes keep the order in which their first locus appears in the data; only the loci
  // within each are sorted.
  std::vector<ChromosomeLoci> layout;
  for (int k = 0; k < data.nloci; ++k) {
    auto it = std::find_if(layout.begin(), layout.end(),
                           [&](const ChromosomeLoci& c) { return c.name == contig[k]; });
    if (it == layout.end()) {
      layout.push_back({contig[k], {}});
      // push_back may move the elements and invalidate the iterator, so it is taken anew.
      it = layout.end() - 1;
    }
    it->loci.push_back(k);
  }
  for (ChromosomeLoci& c : layout) {
    // The map is added up in this order, so the loci must run from left to right for positions and
    // Map(cM) to increase together.
    std::stable_sort(c.loci.begin(), c.loci.end(),
                     [&](int a, int b) { return data.positions[a].front() < data.positions[b].front(); });
    for (std::size_t i = 1; i < c.loci.size(); ++i) {
      const int a = c.loci[i - 1], b = c.loci[i];
      // Checking neighbours is enough: once each locus starts after the end of the one before, no
      // two can overlap. Sharing one position counts as overlap, so a locus ending at 500 and one
      // starting at 500 are refused.
      if (data.positions[b].front() <= data.positions[a].back()) {
        refuseExit(out, "Loci " + std::to_string(a) + " and " + std::to_string(b) + " overlap on chromosome " + c.name +
                        " (" + std::to_string(bp(data.positions[a].front())) + "-" +
                        std::to_string(bp(data.positions[a].back())) + " and " +
                        std::to_string(bp(data.positions[b].front())) + "-" +
                        std::to_string(bp(data.positions[b].back())) +
                        " bp): one genetic map cannot hold both.");
      }
    }
    if (c.loci.size() > 1) {
      out << "note: chromosome " << c.name << " holds " << c.loci.size()
          << " loci, and the run estimated no rate between them: the genetic maps give each break a rate of 0 "
             "(Map(cM) stays level across it) and the bedGraph leaves it out.\n";
    }
  }
  return layout;
}

// Expects a layout from exportLayout for the same runs, and estimates as one flat list with a gap
// for each pair of neighbouring markers, locus by locus in the order of the data set.
std::vector<std::string> writeMapExports(const SummarySettings& settings, const std::vector<Run>& runs,
                                         const std::vector<ChromosomeLoci>& layout,
                                         const std::vector<GapEstimate>& estimates,
                                         const std::vector<HotspotStretch>& stretches, std::ostream& out) {
  const DataSet& data = runs[0].data;
  std::vector<std::size_t> firstGap(data.nloci, 0);
  // A locus with m markers has m - 1 gaps, so loci of 3, 4 and 2 markers start at gaps 0, 2 and 5.
  // The offsets follow the data order, not the sorted order of the layout.
  for (int k = 1; k < data.nloci; ++k) firstGap[k] = firstGap[k - 1] + static_cast<std::size_t>(data.nmarkers[k - 1] - 1);

  TableFile hapmap(settings.out + ".hapmap.txt", out);
  TableFile plink(settings.out + ".plink.map", out);
  TableFile bedgraph(settings.out + ".rate.bedGraph", out);
  TableFile bed(settings.out + ".hotspots.bed", out);
  hapmap.columns({"Chromosome", "Position(bp)", "Rate(cM/Mb)", "Map(cM)"});
  plink.width(4);
  bedgraph.line("track type=bedGraph name=\"" + trackName(settings.out, "rate") +
                "\" description=\"posterior mean crossing-over rate (cM/Mb, Ne " + number(settings.ne) +
                ")\" visibility=full autoScale=on");
  bedgraph.width(4);
  bed.line("track name=\"" + trackName(settings.out, "hotspots") +
           "\" description=\"hotspot stretches; score = 1000 x posterior probability\" useScore=1");
  bed.width(5);

  for (const ChromosomeLoci& c : layout) {
    // Map(cM) adds up the rates as printed, so that every row's Rate takes the map to the next row.
    double map = 0;
    for (std::size_t i = 0; i < c.loci.size(); ++i) {
      const int k = c.loci[i];
      const std::vector<double>& pos = data.positions[k];
      for (std::size_t j = 0; j < pos.size(); ++j) {
        // Stays "0" at the last marker of a locus, which has no gap after it: the map does not
        // grow and no bedGraph row is written.
        std::string rateText = "0";
        if (j + 1 < pos.size()) {
          rateText = number(centiMorganPerMb(estimates[firstGap[k] + j].rate.mean, settings.ne));
          // Markers at 101 and 601 give the interval 100 to 600.
          bedgraph.row({c.name, std::to_string(bp(pos[j]) - 1), std::to_string(bp(pos[j + 1]) - 1), rateText});
        }
        // Both maps are written before the gap is added, so a row shows the map position of its
        // own marker, starting from 0 on each chromosome.
        hapmap.row({c.name, std::to_string(bp(pos[j])), rateText, centiMorgans(map)});
        plink.row({c.name, ".", centiMorgans(map), std::to_string(bp(pos[j]))});
        // A printed rate of 2 cM/Mb over 500 bp adds 2 x 500 x 1e-6 = 0.001 cM.
        if (j + 1 < pos.size()) map += std::strtod(rateText.c_str(), nullptr) * (pos[j + 1] - pos[j]) * 1e-6;
      }
    }
    for (const HotspotStretch& s : stretches) {
      bool onChromosome = false;
      for (int k : c.loci) {
        // A stretch carries no chromosome name, so it is placed by position: it must overlap the
        // range of at least one locus, and merely touching an end does not count.
        onChromosome = onChromosome || (s.end > data.positions[k].front() && s.start < data.positions[k].back());
      }
      if (!onChromosome) continue;
      // Rounds outwards to whole bases before shifting to 0-based: a stretch from 100.4 to 250.2
      // becomes 99 to 250. The lower bound of 0 matters for stretches that start before position
      // 1.
      const std::int64_t start = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(s.start)) - 1);
      // At least one base long, so that no interval is empty.
      const std::int64_t end = std::max(start + 1, static_cast<std::int64_t>(std::ceil(s.end)) - 1);
      // A probability of 0.734 gives the score 734.
      const long score = std::clamp(std::lround(1000 * s.probability), 0L, 1000L);
      bed.row({c.name, std::to_string(start), std::to_string(end), "p=" + number(s.probability),
               std::to_string(score)});
    }
  }
  hapmap.close();
  plink.close();
  bedgraph.close();
  bed.close();
  // The suffixes of the files written, each to be read after settings.out.
  return {".hapmap.txt", ".plink.map", ".rate.bedGraph", ".hotspots.bed"};
}

}  // namespace summary
