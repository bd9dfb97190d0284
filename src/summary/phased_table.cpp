// OUTPREFIX.phased.tsv: the most probable haplotype pair of every genotyped individual.
//
// The .hap report tallies each tip on its own, and the phase move exchanges alleles between the
// two tips of an individual, so either tip's list mixes both of the individual's haplotypes
// (label switching). At a typed marker the two tips always hold the individual's two alleles
// between them, so the haplotype one tip carries fixes the other's there: the complement, with
// the other allele at every heterozygous marker. The unordered pair {h, complement of h} is
// therefore known from either tip alone, and its posterior probability is the summed frequency
// of the haplotypes of one tip that belong to it. Where an entry of the individual is missing,
// the genotype fixes nothing (the missing-data move changes it), so pairs are told apart by
// their typed markers, and the alleles at the other markers are the most frequent ones among
// the haplotypes that support each member of the pair.
#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>

#include "main/stop.h"
#include "summary/table_file.h"
#include "summary/tables.h"

namespace summary {

namespace {

struct Individual {
  int locus;
  int index;
  std::vector<bool> typed;  // per marker: both entries of the individual present in the data
  std::string alleleA;      // per marker, the data's alleles of rows 2i and 2i+1
  std::string alleleB;
  std::string observed;     // per marker, the one entry present where the other is missing, else 0
};

struct Weighted {
  const HapRecord* record;
  int tip;        // 0 for tip 2i, 1 for tip 2i+1
  double weight;  // run weight times frequency
  std::string key;
};

// The haplotype restricted to the typed markers, and the same for its complement. Refuses a
// haplotype with an allele the individual does not have at a typed marker.
std::pair<std::string, std::string> keys(const Individual& ind, const HapRecord& h, const Run& run, int tip,
                                         std::ostream& out) {
  std::string own, other;
  for (std::size_t j = 0; j < ind.typed.size(); ++j) {
    if (!ind.typed[j]) continue;
    const char a = h.alleles[j];
    if (a != ind.alleleA[j] && a != ind.alleleB[j]) {
      out << run.prefix << ".hap: tip " << 2 * ind.index + tip << " of locus " << ind.locus << " carries "
          << a << " at marker " << j + 1 << ", where individual " << ind.index << " is " << ind.alleleA[j]
          << ind.alleleB[j] << " in " << run.dataPath << ": the report is not from this data. Exit.\n";
      out.flush();
      throw RunStopped{1};
    }
    own.push_back(a);
    other.push_back(a == ind.alleleA[j] ? ind.alleleB[j] : ind.alleleA[j]);
  }
  return {own, other};
}

// At every marker that is not typed, the allele each haplotype of `support` carries most often,
// in lower case, and the share of the support that carries `allele`.
struct Tally {
  char best = 'n';
  double share = 0;
};
Tally tally(const std::vector<Weighted>& support, std::size_t marker, char allele) {
  std::map<char, double> weights;
  double total = 0;
  for (const Weighted& w : support) {
    weights[w.record->alleles[marker]] += w.weight;
    total += w.weight;
  }
  Tally t;
  double bestWeight = 0;
  for (const auto& [a, weight] : weights) {
    if (weight > bestWeight) {
      t.best = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
      bestWeight = weight;
    }
  }
  if (total > 0 && weights.count(allele)) t.share = weights[allele] / total;
  return t;
}

// The two haplotypes of the pair: the keys' typed alleles, and at the other markers each one's
// most frequent allele among the haplotypes that support it. Where one entry of the individual
// is observed, the pair keeps that allele: when neither haplotype shows it most often, the one
// that carries it more often takes it, so that the pair never contradicts the data.
std::pair<std::string, std::string> fillIn(const Individual& ind, const std::string& firstKey,
                                           const std::string& secondKey, const std::vector<Weighted>& firstSupport,
                                           const std::vector<Weighted>& secondSupport) {
  std::string first, second;
  std::size_t typed = 0;
  for (std::size_t j = 0; j < ind.typed.size(); ++j) {
    if (ind.typed[j]) {
      first.push_back(firstKey[typed]);
      second.push_back(secondKey[typed++]);
      continue;
    }
    const char observed = ind.observed[j];
    const Tally a = tally(firstSupport, j, observed);
    const Tally b = tally(secondSupport, j, observed);
    first.push_back(a.best);
    second.push_back(b.best);
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(observed)));
    if (observed != 0 && a.best != lower && b.best != lower) (a.share >= b.share ? first : second).back() = lower;
  }
  return {first, second};
}

}  // namespace

std::vector<PhasedPair> phasedPairs(const std::vector<Run>& runs, std::ostream& out) {
  std::vector<PhasedPair> pairs;
  const DataSet& data = runs[0].data;
  double written = 0;
  for (const Run& r : runs) {
    if (r.hap) written += static_cast<double>(r.written);
  }
  if (!data.isGenotype() || written == 0) return pairs;
  for (int k = 0; k < data.nloci; ++k) {
    const int m = data.nmarkers[k];
    std::vector<std::vector<bool>> missing(data.nseqs[k], std::vector<bool>(m, false));
    for (const missSnp& s : data.missing) {
      if (s.locus == k) missing[s.seq][s.marker] = true;
    }
    for (int i = 0; 2 * i + 1 < data.nseqs[k]; ++i) {
      Individual ind{k, i, std::vector<bool>(m), "", "", std::string(m, '\0')};
      int heterozygous = 0, untyped = 0;
      for (int j = 0; j < m; ++j) {
        ind.typed[j] = !missing[2 * i][j] && !missing[2 * i + 1][j];
        ind.alleleA.push_back(static_cast<char>(data.seqs[k][2 * i][j]));
        ind.alleleB.push_back(static_cast<char>(data.seqs[k][2 * i + 1][j]));
        if (!ind.typed[j]) ++untyped;
        if (missing[2 * i][j] != missing[2 * i + 1][j]) ind.observed[j] = missing[2 * i][j] ? ind.alleleB[j] : ind.alleleA[j];
        if (ind.typed[j] && ind.alleleA[j] != ind.alleleB[j]) ++heterozygous;
      }
      std::map<std::string, double> support;  // "key|key", smaller key first
      std::vector<Weighted> all;
      for (const Run& r : runs) {
        if (!r.hap) continue;
        const double runWeight = static_cast<double>(r.written) / written;
        for (int tip = 0; tip < 2; ++tip) {
          for (const HapRecord& h : (*r.hap)[k][2 * i + tip]) {
            const auto [own, other] = keys(ind, h, r, tip, out);
            // Each tip tells the pair's probability on its own; the two are averaged.
            support[std::min(own, other) + "|" + std::max(own, other)] += runWeight * h.freq / 2;
            all.push_back({&h, tip, runWeight * h.freq, own});
          }
        }
      }
      auto best = support.begin();
      for (auto it = support.begin(); it != support.end(); ++it) {
        if (it->second > best->second) best = it;
      }
      const std::size_t bar = best->first.find('|');
      const std::string first = best->first.substr(0, bar), second = best->first.substr(bar + 1);
      std::vector<Weighted> firstSupport, secondSupport;
      for (const Weighted& w : all) {
        // When both members agree at every typed marker, the tips keep them apart.
        if (first == second) {
          if (w.key == first) (w.tip == 0 ? firstSupport : secondSupport).push_back(w);
        } else if (w.key == first) {
          firstSupport.push_back(w);
        } else if (w.key == second) {
          secondSupport.push_back(w);
        }
      }
      const auto [firstFilled, secondFilled] = fillIn(ind, first, second, firstSupport, secondSupport);
      pairs.push_back({k, i, firstFilled, secondFilled, best->second, heterozygous, untyped});
    }
  }
  return pairs;
}

std::vector<PhasedPair> writePhasedTable(const SummarySettings& settings, const std::vector<Run>& runs,
                                         std::ostream& out) {
  std::string used;
  const KeptSites* sites = nullptr;
  for (const Run& r : runs) {
    if (r.hap) used += (used.empty() ? "" : ", ") + r.prefix + ".hap";
    if (r.sites && !sites) sites = &*r.sites;
  }
  if (used.empty()) return {};
  const std::vector<PhasedPair> pairs = phasedPairs(runs, out);
  TableFile table(settings.out + ".phased.tsv", out);
  table.provenance("the most probable haplotype pair of every individual", settings, runs);
  table.comment("from: " + used +
                ", weighted by the samples each run wrote; a .hap report tallies every sample of its "
                "run, so the -burnin fraction does not apply to this table");
  table.comment(
      "locus: numbered from 0; individual: numbered from 0 within the locus, its haplotypes are rows 2i and "
      "2i+1 of the input and tips 2i and 2i+1 of .hap");
  table.comment(
      "haplotype_1, haplotype_2: the most probable unordered pair, one allele per marker in marker order, "
      "haplotype_1 the alphabetically first at the typed markers");
  table.comment(
      "frequency: posterior probability of the pair. .hap tallies each tip separately and the phase move "
      "exchanges alleles between the two tips, so each tip's list mixes both haplotypes; every haplotype a "
      "tip "
      "carried is grouped with its complement given the individual's genotype (the other allele at each "
      "heterozygous marker) and the frequencies that support the pair are summed, then averaged over the two "
      "tips");
  table.comment(
      "missing entries: where one or both of the individual's entries are missing the genotype gives no "
      "complement, so pairs are told apart by the typed markers only (frequency is the probability of the "
      "phase there); at those markers each haplotype shows, in lower case, its most frequent allele among "
      "the haplotypes supporting it, except that where one entry is observed the pair keeps it (the "
      "haplotype that carries it more often shows it)");
  table.comment(
      "heterozygous_markers: typed markers where the individual is heterozygous; missing_markers: markers "
      "where one or both of its entries are missing");
  table.comment(sites ? "sample: the individual's name in the VCF/BCF the run read (" + sites->path + ")"
                      : std::string("sample: NA, the run's native input names no sample"));
  table.columns({"locus", "individual", "haplotype_1", "haplotype_2", "frequency", "heterozygous_markers",
                 "missing_markers", "sample"});
  for (const PhasedPair& p : pairs) {
    table.row({std::to_string(p.locus), std::to_string(p.individual), p.first, p.second, number(p.frequency),
               std::to_string(p.heterozygous), std::to_string(p.missing),
               sites ? sites->samples[static_cast<std::size_t>(p.individual)] : std::string("NA")});
  }
  table.close();
  return pairs;
}

}  // namespace summary
