// What every chain relies on once a data set has been loaded; the fuzz targets abort when a
// loaded data set breaks it.
#pragma once

#include <cstdlib>

#include "chain/dataset.h"

inline void checkPromises(const DataSet& d) {
  bool ok = d.nloci >= 1 && static_cast<int>(d.nseqs.size()) == d.nloci;
  for (int k = 0; ok && k < d.nloci; ++k) {
    ok = d.nseqs[k] >= 2 && d.nmarkers[k] >= 2 && static_cast<int>(d.seqs[k].size()) == d.nseqs[k] &&
         static_cast<int>(d.positions[k].size()) == d.nmarkers[k] && d.lengths[k] > 0;
    for (int j = 1; ok && j < d.nmarkers[k]; ++j) {
      ok = d.positions[k][j] > d.positions[k][j - 1] && d.scaledPos[k][j] - d.scaledPos[k][j - 1] >= 1e-6;
    }
    for (int j = 0; ok && j < d.nmarkers[k]; ++j) ok = d.SNPs[k][j][0] != d.SNPs[k][j][1];
    for (const auto& row : d.seqs[k]) {
      for (int a : row) ok = ok && (a == 'A' || a == 'C' || a == 'G' || a == 'T');
    }
  }
  if (!ok) std::abort();
}
