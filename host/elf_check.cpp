#include "elf_check.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace elf_check {
namespace {

// e_type and e_machine sit at the same offsets in the 32- and 64-bit headers, right after
// e_ident, and are read in the byte order of the running executable, which the candidate's
// must match first.
uint16_t half_at(std::string_view header, size_t offset) {
  uint16_t value = 0;
  std::memcpy(&value, header.data() + offset, sizeof value);
  return value;
}

constexpr size_t TYPE_OFFSET = offsetof(Elf64_Ehdr, e_type);
constexpr size_t MACHINE_OFFSET = offsetof(Elf64_Ehdr, e_machine);
static_assert(TYPE_OFFSET == offsetof(Elf32_Ehdr, e_type) && MACHINE_OFFSET == offsetof(Elf32_Ehdr, e_machine));
static_assert(sizeof(Elf32_Ehdr) <= HEADER_BYTES && sizeof(Elf64_Ehdr) <= HEADER_BYTES);

bool is_elf(std::string_view header) {
  return header.size() >= sizeof(Elf32_Ehdr) && std::memcmp(header.data(), ELFMAG, SELFMAG) == 0 &&
         (header[EI_CLASS] != ELFCLASS64 || header.size() >= sizeof(Elf64_Ehdr));
}

Result<void> refused(const std::string& why) {
  return fail("the release is not an executable for this machine: " + why);
}

}  // namespace

Result<void> runs_here(std::string_view candidate, std::string_view own) {
  if (!is_elf(own)) return fail("the running executable's own header cannot be read");
  if (!is_elf(candidate)) return refused("it is not an ELF file");
  if (candidate[EI_CLASS] != own[EI_CLASS]) return refused("it is a program of another word size");
  if (candidate[EI_DATA] != own[EI_DATA]) return refused("it is a program of another byte order");
  const uint16_t type = half_at(candidate, TYPE_OFFSET);
  if (type != ET_EXEC && type != ET_DYN)
    return refused("it is not an executable (ELF type " + std::to_string(type) + ")");
  const uint16_t machine = half_at(candidate, MACHINE_OFFSET), own_machine = half_at(own, MACHINE_OFFSET);
  if (machine != own_machine) {
    return refused("it is built for processor " + std::to_string(machine) + ", this machine runs " +
                   std::to_string(own_machine));
  }
  return {};
}

}  // namespace elf_check
