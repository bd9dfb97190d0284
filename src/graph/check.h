// Always-on consistency checks for the whole program.
//
// A failed check is a programming error, never a user error: the run stops with the condition's
// text, the source file and the function, so that a broken invariant in a graph proposal or a
// cache is never carried silently into a posterior. The checks stay active in release builds.
#pragma once

[[noreturn]] void tessalAssertionFailed(const char* condition, const char* file, const char* function);

// A function that a failed check calls before the program ends, so that the front end can flush
// the sample files it has open (their last complete records stay readable). Null for none.
void setStopHook(void (*hook)());

#define TESSAL_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : tessalAssertionFailed(#condition, __FILE__, __func__))

// For checks whose documented wording differs from the expression that tests it.
#define TESSAL_ASSERT_TEXT(condition, text) \
  ((condition) ? static_cast<void>(0) : tessalAssertionFailed(text, __FILE__, __func__))
