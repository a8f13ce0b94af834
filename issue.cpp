// Issue records in one block each. A listing keeps a thousand records for as
// long as the mount runs; six strings and a shared block apiece would cost
// three or four allocations per issue, each with its header and its share of
// the allocator's gaps. Here the reference counts, the record and its texts
// share one allocation.
#include "issue.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace zorv {
namespace {

// Allocates the shared block with room for textSize bytes after it, and
// writes where that room begins to *text. The control block keeps a copy of
// the allocator for the deallocation, which uses neither member.
template <typename T>
struct WithText {
  using value_type = T;

  WithText(size_t size, char** at) : textSize(size), text(at) {}
  template <typename U>
  WithText(const WithText<U>& other) : textSize(other.textSize), text(other.text) {}

  T* allocate(size_t n) {
    char* block = static_cast<char*>(::operator new(n * sizeof(T) + textSize));
    *text = block + n * sizeof(T);
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept { ::operator delete(block); }

  template <typename U>
  bool operator==(const WithText<U>& other) const {
    return textSize == other.textSize && text == other.text;
  }

  size_t textSize;
  char** text;
};

// The bytes of all the texts of a record.
size_t TextSize(const Issue& issue) {
  size_t size = 0;
  for (const std::string_view* text : Texts(issue)) size += text->size();
  return size;
}

}  // namespace

size_t RecordSize(const Issue& issue) {
  constexpr size_t kBlockOverhead = 32;  // the shared count, the allocator's header
  return sizeof(Issue) + kBlockOverhead + TextSize(issue);
}

IssueRef MakeIssue(const Issue& draft) {
  char* at = nullptr;
  auto issue = std::allocate_shared<Issue>(WithText<Issue>(TextSize(draft), &at));
  auto from = Texts(draft);
  auto to = Texts(*issue);
  for (size_t i = 0; i < kIssueTexts; ++i) {
    std::string_view text = *from[i];
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    *to[i] = std::string_view(at, text.size());
    at += text.size();
  }
  return issue;
}

void KeyedIssues::Add(IssueRef issue) {
  if (!issue) {
    issues_.push_back(nullptr);
    return;
  }
  if (2 * (keys_ + 1) > slots_.size()) Grow();
  uint32_t& slot = Slot(issue->Key);
  if (slot != 0) {
    issues_[slot - 1] = std::move(issue);
    return;
  }
  slot = static_cast<uint32_t>(issues_.size() + 1);
  ++keys_;
  issues_.push_back(std::move(issue));
}

uint32_t& KeyedIssues::Slot(std::string_view key) {
  const size_t mask = slots_.size() - 1;
  size_t i = std::hash<std::string_view>{}(key) & mask;
  while (slots_[i] != 0 && issues_[slots_[i] - 1]->Key != key) i = (i + 1) & mask;
  return slots_[i];
}

void KeyedIssues::Grow() {
  std::vector<uint32_t> old = std::exchange(slots_, std::vector<uint32_t>(std::max<size_t>(16, 2 * slots_.size())));
  for (uint32_t at : old) {
    if (at != 0) Slot(issues_[at - 1]->Key) = at;
  }
}

std::vector<IssueRef> KeyedIssues::Take() {
  slots_.clear();
  keys_ = 0;
  return std::move(issues_);
}

}  // namespace zorv
