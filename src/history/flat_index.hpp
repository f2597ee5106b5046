#pragma once
// An open-addressing index from hashed keys to positions in a list the caller keeps. The scan
// looks up one key per usage row; a flat table of hashes keeps those lookups in cache, where a
// node-based map would chase a pointer per row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallyvane::history {

class FlatIndex {
 public:
  // The position whose key has `hash` and for which `same(position)` holds; otherwise records
  // `position` for that key and gives nothing.
  template <class Same>
  std::optional<std::uint32_t> find_or_insert(std::uint64_t hash, std::uint32_t position, Same&& same) {
    if ((m_size + 1) * 2 > m_slots.size()) grow();
    Slot& slot = probe(hash | 1, same);
    if (slot.hash != 0) return slot.position;
    slot = Slot{hash | 1, position};
    ++m_size;
    return std::nullopt;
  }

  template <class Same>
  std::optional<std::uint32_t> find(std::uint64_t hash, Same&& same) {
    if (m_slots.empty()) return std::nullopt;
    Slot& slot = probe(hash | 1, same);
    if (slot.hash == 0) return std::nullopt;
    return slot.position;
  }

  std::size_t size() const { return m_size; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t position = 0;
  };

  // The slot of the key, or the free slot where it would go. 0 marks a free slot, so stored
  // hashes have their low bit set.
  template <class Same>
  Slot& probe(std::uint64_t hash, Same& same) {
    std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      Slot& slot = m_slots[i];
      if (slot.hash == 0 || (slot.hash == hash && same(slot.position))) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
      while (m_slots[i].hash != 0) i = (i + 1) & mask;
      m_slots[i] = slot;
    }
  }

  std::vector<Slot> m_slots;
  std::size_t m_size = 0;
};

}  // namespace tallyvane::history
