// Owners of htslib handles. Every handle the VCF reader opens is held by one of these from the
// moment it exists, so that a refusal thrown halfway through a file (RunStopped) leaks nothing.
#pragma once

#include <htslib/hts.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

struct HtsFileCloser {
  void operator()(htsFile* f) const { hts_close(f); }
};
using HtsFilePtr = std::unique_ptr<htsFile, HtsFileCloser>;

struct SyncedReaderCloser {
  void operator()(bcf_srs_t* r) const { bcf_sr_destroy(r); }
};
using SyncedReaderPtr = std::unique_ptr<bcf_srs_t, SyncedReaderCloser>;

struct HeaderCloser {
  void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
};
using HeaderPtr = std::unique_ptr<bcf_hdr_t, HeaderCloser>;

struct RecordCloser {
  void operator()(bcf1_t* r) const { bcf_destroy(r); }
};
using RecordPtr = std::unique_ptr<bcf1_t, RecordCloser>;

struct HtsIteratorCloser {
  void operator()(hts_itr_t* i) const { hts_itr_destroy(i); }
};
using HtsIteratorPtr = std::unique_ptr<hts_itr_t, HtsIteratorCloser>;

// A line of text as htslib's readers fill it, grown with realloc and kept from line to line.
class LineBuffer {
 public:
  LineBuffer() = default;
  ~LineBuffer() { std::free(line_.s); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  kstring_t* get() { return &line_; }

 private:
  kstring_t line_{0, 0, nullptr};  // OWNED (malloc'd by htslib)
};

struct HtsIndexCloser {
  void operator()(hts_idx_t* i) const { hts_idx_destroy(i); }
};
using HtsIndexPtr = std::unique_ptr<hts_idx_t, HtsIndexCloser>;

struct TabixIndexCloser {
  void operator()(tbx_t* t) const { tbx_destroy(t); }
};
using TabixIndexPtr = std::unique_ptr<tbx_t, TabixIndexCloser>;

// The array bcf_get_genotypes() fills, grown by htslib with realloc and kept from record to
// record.
class GenotypeBuffer {
 public:
  GenotypeBuffer() = default;
  ~GenotypeBuffer() { std::free(values_); }
  GenotypeBuffer(const GenotypeBuffer&) = delete;
  GenotypeBuffer& operator=(const GenotypeBuffer&) = delete;

  // The GT values of `rec` for every sample of `hdr`, ploidy-padded with bcf_int32_vector_end;
  // returns their number, or a negative number when the record has none.
  int read(const bcf_hdr_t* hdr, bcf1_t* rec) { return bcf_get_genotypes(hdr, rec, &values_, &capacity_); }
  const std::int32_t* values() const { return values_; }

 private:
  std::int32_t* values_ = nullptr;  // OWNED (malloc'd by htslib)
  int capacity_ = 0;
};
