// An immutable list shared by every copy of the result that holds it: copying a Result (out of
// the result cache, for instance) copies one pointer per list, never the lines themselves.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace orva::preview {

template <typename T>
class SharedList {
 public:
  SharedList() = default;
  // Takes the items over; the list is read-only from here on.
  explicit SharedList(std::vector<T> items)
      : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {
  }

  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  const T* begin() const { return items().data(); }
  const T* end() const { return items().data() + size(); }
  // The underlying vector (an empty one for an empty list).
  const std::vector<T>& items() const { return items_ ? *items_ : emptyItems(); }
  // Whether two lists are the very same storage.
  bool SharesWith(const SharedList& other) const { return items_ == other.items_; }

 private:
  static const std::vector<T>& emptyItems() {
    static const std::vector<T> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace orva::preview
