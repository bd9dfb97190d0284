// The rates of one locus as the genealogy code consumes them: the per-gap conversion-initiation
// and crossing-over rows, the locus length and the mean conversion tract length. The chain owns
// the rows; a LocusRates only points at them for the duration of a call.
//
// The conversion-initiation rate of a gap is f1 times its `gamma` entry. Nodes keep their
// conversion totals per unit of f1 and the prior multiplies their sum by it, so that a change of
// f1 alone leaves every node's totals as they are. The chain passes its crossing-over rows as
// `gamma`, its conversion rates being f1 times them.
#pragma once

class RateTotalsCache;

struct LocusRates {
  const double* gamma;  // per gap: conversion-initiation rate per unit f1, per 1e6 bp
  const double* rho;    // per gap: crossing-over rate, per 1e6 bp
  double lengthBp;      // last marker position minus first
  double meanTract;     // mean conversion tract length in bp
  // NOT OWNED: the locus's cache of rate-total coefficients, when the caller has one (the
  // totals come out the same to the last bit with or without it).
  RateTotalsCache* totals = nullptr;
  double f1 = 1;  // the factor of the conversion rows
  // Whether the model has gene conversion at all. Without it (f1 fixed at 0) every conversion
  // total is 0 rather than summed: f1 multiplies each one, so nothing it enters changes, and the
  // sums are most of what a refresh of the totals costs.
  bool conversion = true;
  // Whether a crossing-over breakpoint that the moves draw anew falls, half the time, in each gap
  // of the material with a chance in proportion to the gap's rate times its length (as the prior
  // places them) and otherwise uniformly along it (drawBreakpointByRate), rather than always
  // uniformly along the material.
  bool breakpointsByRate = false;
};
