// A starting phase for genotype data: the chain whose graph is built from the data
// (Graph::buildFromData) starts from this phase rather than the order the alleles were written in.
#pragma once

#include <vector>

#include <gsl/gsl_rng.h>

// For the rows of one locus (rows 2i and 2i+1 the two haplotypes of individual i) and the entries
// that were missing (missing[r][m] set for row r, marker m), the markers at which each
// individual's two alleles are to be exchanged: a phase under which each haplotype copies long
// stretches of the other individuals' haplotypes with few differences. Individuals are visited in
// an order drawn from `rng`, a few times over.
std::vector<std::vector<char>> startingPhase(const std::vector<std::vector<int>>& rows,
                                             const std::vector<std::vector<char>>& missing, gsl_rng* rng);
