#pragma once
// Whether a file is an executable this machine can run, told from its ELF header alone: the
// updater checks a release with it before the release may replace the executable, so a signed
// file of another kind or for another processor is refused rather than installed as an
// application that can no longer start. Pure: the caller reads the headers.
#include <cstddef>
#include <string_view>

#include "result.h"

namespace elf_check {

// Bytes enough for either class's file header.
inline constexpr size_t HEADER_BYTES = 64;

// Succeeds when `candidate` (the start of a file) is an ELF executable or position-independent
// executable of the same class, byte order and processor as `own` (the start of the running
// executable); otherwise says which of these differs.
Result<void> runs_here(std::string_view candidate, std::string_view own);

}  // namespace elf_check
