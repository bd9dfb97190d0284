// The rates of one locus as the genealogy code consumes them: the per-gap conversion-initiation
// and crossing-over rows, the locus length and the mean conversion tract length. The chain owns
// the rows; a LocusRates only points at them for the duration of a call.
#pragma once

class RateTotalsCache;

struct LocusRates {
  const double* gamma;  // per gap: conversion-initiation rate, per 1e6 bp
  const double* rho;    // per gap: crossing-over rate, per 1e6 bp
  double lengthBp;      // last marker position minus first
  double meanTract;     // mean conversion tract length in bp
  // NOT OWNED: the locus's cache of rate-total coefficients, when the caller has one (the
  // totals come out the same to the last bit with or without it).
  RateTotalsCache* totals = nullptr;
};
