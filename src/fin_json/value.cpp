/*
 * Implements the storage behind the JSON value: long texts in a block of their own, object members
 * in one sorted block, and the tagged 16 bytes that own either. Object lookups and inserts go
 * through one binary search, and inserts then shift members in insert_at, so the key order must
 * hold after every change. Value picks copy, release and comparison by its tag, and a tag must be
 * set only once its payload is in place. Compact byte arrays stay compact until as_array() is
 * called, which rewrites the value even when it is const.
 */
#include "fin_json/value.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "fin_core/fatal.h"

namespace fin_json {
namespace {

// Does not return, so an accessor can end with this call and needs no dummy result after it.
[[noreturn]] void wrong_kind(const char* wanted) {
  fin_core::fatal(std::string("JSON value read as ") + wanted + " holds another kind");
}

}  // namespace

namespace detail {

// Header and bytes share one block: with an 8-byte size, a 20-byte text takes 28 bytes. No
// terminating zero is stored, so readers must go by the size.
LongText* LongText::make(std::string_view text) {
  void* block = ::operator new(sizeof(LongText) + text.size());
  auto* made = new (block) LongText{text.size()};
  std::memcpy(static_cast<char*>(block) + sizeof(LongText), text.data(), text.size());
  return made;
}

// Pairs with the plain operator new in make(); a delete expression would not match how the block
// was obtained.
void LongText::release(LongText* text) noexcept {
  ::operator delete(text);
}

}  // namespace detail

// ---- Object

Object::Object(const Object& other) {
  // An empty source leaves block_ null, so copying an empty object allocates nothing.
  if (other.empty()) return;
  reserve(other.size());
  value_type* out = members();
  for (const value_type& member : other) {
    new (out++) value_type(member);
    // The size grows one by one, so it counts only members already constructed.
    ++block_->size;
  }
}

Object& Object::operator=(const Object& other) {
  // The copy is complete before the old members are released, which matters when other is held
  // somewhere inside this object.
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    // Taken out first: the object moved in may be held inside this one.
    Object moved(std::move(other));
    release();
    block_ = std::exchange(moved.block_, nullptr);
  }
  return *this;
}

void Object::release() noexcept {
  if (block_ == nullptr) return;
  clear();
  ::operator delete(block_);
  block_ = nullptr;
}

// Destroys the members but keeps the block and its capacity for reuse; release() is what frees it.
void Object::clear() noexcept {
  if (block_ == nullptr) return;
  value_type* first = members();
  for (std::uint32_t i = 0; i < block_->size; ++i) first[i].~value_type();
  block_->size = 0;
}

// Only ever grows, and to exactly n; the doubling that keeps repeated inserts cheap is in
// insert_at. Growing moves every member to a new block, so iterators and references into the old
// one end here.
void Object::reserve(size_type n) {
  const size_type capacity = block_ == nullptr ? 0 : block_->capacity;
  if (n <= capacity) return;
  // Header keeps size and capacity in 32 bits, so a larger count would be cut off when stored.
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON object size");
  auto* grown = static_cast<Header*>(::operator new(sizeof(Header) + n * sizeof(value_type)));
  grown->size = 0;
  grown->capacity = static_cast<std::uint32_t>(n);
  if (block_ != nullptr) {
    auto* to = reinterpret_cast<value_type*>(grown + 1);
    value_type* from = members();
    for (std::uint32_t i = 0; i < block_->size; ++i) {
      // Raw storage is filled by placement new, and each source is destroyed at once because
      // operator delete runs no destructors. These moves are noexcept, so the loop cannot stop
      // halfway with members split over two blocks.
      new (to + i) value_type(std::move(from[i]));
      from[i].~value_type();
    }
    grown->size = block_->size;
    ::operator delete(block_);
  }
  block_ = grown;
}

// Moves the members in and checks their order in the same pass, so text already in strictly
// ascending key order needs no sort. Keys b, a, b sort to a, b, b; the first b is then overwritten
// by the second, and one leftover slot is erased.
Object Object::from_members(value_type* first, value_type* last) {
  Object out;
  const auto count = static_cast<size_type>(last - first);
  if (count == 0) return out;
  out.reserve(count);
  value_type* to = out.members();
  bool ordered = true;
  for (size_type i = 0; i < count; ++i) {
    new (to + i) value_type(std::move(first[i]));
    // Equal neighbours also count as unordered, since a repeated key needs the pass that drops
    // duplicates.
    if (i > 0 && to[i - 1].first.compare(to[i].first) >= 0) ordered = false;
  }
  // Set before erase() below, which finds the end of the members from this size.
  out.block_->size = static_cast<std::uint32_t>(count);
  if (ordered) return out;
  value_type* end = to + count;
  // Must be stable: equal keys keep their text order, and that is how the last one is recognised.
  std::stable_sort(to, end, [](const value_type& a, const value_type& b) {
    return a.first.compare(b.first) < 0;
  });
  // Of each run of one key the last came last in the text: it is the one kept.
  value_type* write = to;
  for (value_type* read = to; read != end;) {
    value_type* last_of_key = read;
    while (last_of_key + 1 != end && last_of_key[1].first == read->first) ++last_of_key;
    // Skipped when nothing was dropped so far, as the member would be moved onto itself.
    if (write != last_of_key) *write = std::move(*last_of_key);
    ++write;
    read = last_of_key + 1;
  }
  out.erase(write, end);
  return out;
}

Object::iterator Object::lower_bound(std::string_view key) {
  if (key.size() <= 15) {
    // A short key is held inside the probe, so the search compares words.
    const MemberKey probe(key);
    return std::lower_bound(
        begin(), end(), probe,
        [](const value_type& member, const MemberKey& k) { return member.first.compare(k) < 0; });
  }
  return std::lower_bound(begin(), end(), key, [](const value_type& member, std::string_view k) {
    return member.first.view() < k;
  });
}

Object::const_iterator Object::lower_bound(std::string_view key) const {
  // Shares the search of the other overload, which changes nothing in the object.
  return const_cast<Object*>(this)->lower_bound(key);
}

Object::iterator Object::find(std::string_view key) {
  const iterator it = lower_bound(key);
  // lower_bound gives the first key not below the one sought, so it may be a different key or the
  // end.
  return it != end() && it->first == key ? it : end();
}

Object::const_iterator Object::find(std::string_view key) const {
  return const_cast<Object*>(this)->find(key);
}

Value& Object::at(std::string_view key) {
  const iterator it = find(key);
  if (it == end()) throw std::out_of_range("no such JSON member");
  return it->second;
}

const Value& Object::at(std::string_view key) const {
  return const_cast<Object*>(this)->at(key);
}

Value& Object::operator[](std::string_view key) {
  // A missing key is added with a null value, so reading through this operator can change the
  // object and move its members.
  return try_emplace(key).first->second;
}

std::pair<Object::iterator, bool> Object::insert(value_type member) {
  const iterator it = lower_bound(member.first);
  if (it != end() && it->first == member.first) return {it, false};
  return {insert_at(it, member.first, std::move(member.second)), true};
}

// The caller must pass the place lower_bound gave for a key not yet present; neither is checked
// here.
Object::iterator Object::insert_at(const_iterator pos, std::string_view key, Value&& value) {
  // Made before any member moves: the key's bytes may lie in one of them.
  MemberKey made(key);
  // Kept as an index because reserve() may replace the block and leave pos dangling.
  const auto index = static_cast<size_type>(pos - begin());
  const size_type count = size();
  if (block_ == nullptr || count == block_->capacity) {
    // Capacity goes 4, 8, 16 and so on, each step when the block is full.
    reserve(std::max<size_type>(4, count * 2));
  }
  value_type* first = members();
  if (index == count) {
    new (first + count) value_type(std::move(made), std::move(value));
  } else {
    // The slot past the end is raw memory, so it is constructed while the others are assigned.
    // With three members and index 1, slot 3 is built from 2, slot 2 takes 1, and slot 1 takes the
    // new member.
    new (first + count) value_type(std::move(first[count - 1]));
    for (size_type i = count - 1; i > index; --i) first[i] = std::move(first[i - 1]);
    first[index] = value_type(std::move(made), std::move(value));
  }
  ++block_->size;
  return first + index;
}

Object::iterator Object::erase(const_iterator first, const_iterator last) {
  value_type* from = begin() + (first - begin());
  const auto removed = static_cast<size_type>(last - first);
  if (removed == 0) return from;
  value_type* stop = end();
  // The tail moves down over the gap, then the same number of slots at the end is destroyed.
  // Erasing 1 and 2 of five members moves 3 and 4 into their places and destroys slots 3 and 4;
  // the result points to the old member 3.
  std::move(from + removed, stop, from);
  for (value_type* gone = stop - removed; gone != stop; ++gone) gone->~value_type();
  block_->size -= static_cast<std::uint32_t>(removed);
  return from;
}

Object::size_type Object::erase(std::string_view key) {
  const iterator it = find(key);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

bool Object::operator==(const Object& other) const {
  // Both sides are sorted with unique keys, so comparing by position is enough and insertion order
  // has no effect.
  return std::equal(begin(), end(), other.begin(), other.end());
}

// ---- Value

Value::Value(Array a) {
  if (a.empty()) {
    // An empty array is a null pointer under the array tag, so it costs no allocation; code
    // reading the pointer must allow for null.
    set_scalar<Array*>(Tag::array, nullptr);
  } else {
    set_scalar(Tag::array, new Array(std::move(a)));
  }
}

Value::Value(const Value& other) {
  switch (other.tag()) {
    case Tag::long_string:
      set_text(other.as_string());
      return;
    case Tag::array: {
      const auto* array = other.scalar<Array*>();
      set_scalar(Tag::array, array == nullptr ? nullptr : new Array(*array));
      return;
    }
    case Tag::object:
      new (raw_) Object(*other.object_ptr());
      set_tag(Tag::object);
      return;
    case Tag::bytes:
      set_scalar(Tag::bytes, new Bytes(*other.scalar<Bytes*>()));
      return;
    default:
      // Null, scalars and short texts lie wholly in the 16 bytes, tag included, so a byte copy is
      // a full copy.
      std::memcpy(raw_, other.raw_, sizeof raw_);
      return;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

void Value::release_held() noexcept {
  switch (tag()) {
    case Tag::long_string:
      detail::LongText::release(scalar<detail::LongText*>());
      break;
    case Tag::array:
      // May be null for an empty array, which delete accepts.
      delete scalar<Array*>();
      break;
    case Tag::object:
      object_ptr()->~Object();
      break;
    case Tag::bytes:
      delete scalar<Bytes*>();
      break;
    default:
      break;
  }
  // The payload is gone, so the tag must stop naming it or a later release would free it again.
  set_tag(Tag::null);
}

bool Value::as_bool() const {
  if (tag() == Tag::boolean) return scalar<bool>();
  wrong_kind("a boolean");
}

std::uint64_t Value::as_unsigned() const {
  if (tag() == Tag::unsigned_integer) return scalar<std::uint64_t>();
  wrong_kind("an unsigned integer");
}

std::int64_t Value::as_negative() const {
  if (tag() == Tag::negative_integer) return scalar<std::int64_t>();
  wrong_kind("a negative integer");
}

double Value::as_floating() const {
  if (tag() == Tag::floating) return scalar<double>();
  wrong_kind("a float");
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(as_unsigned());
    case Kind::negative_integer:
      return static_cast<double>(as_negative());
    case Kind::floating:
      return as_floating();
    default:
      wrong_kind("a number");
  }
}

Text Value::as_string() const {
  if (tag() == Tag::short_string) {
    // The view points into the value itself, so moving or changing the value ends it, even though
    // a long text's block would survive a move.
    return Text(reinterpret_cast<const char*>(raw_), raw_[kSizeAt]);
  }
  if (tag() == Tag::long_string) return Text(scalar<const detail::LongText*>()->view());
  wrong_kind("a string");
}

Value Value::byte_array(Bytes bytes) {
  Value value;
  value.set_scalar(Tag::bytes, new Bytes(std::move(bytes)));
  return value;
}

void Value::expand_bytes() const {
  if (tag() != Tag::bytes) return;
  const auto* bytes = scalar<Bytes*>();
  // The elements are built before the bytes are deleted, so a failed allocation leaves the value
  // as it was. Pointers from compact_bytes() end once this has run.
  auto array = std::make_unique<Array>();
  array->reserve(bytes->size());
  for (const std::uint8_t b : *bytes) array->emplace_back(static_cast<std::uint64_t>(b));
  delete bytes;
  auto& self = const_cast<Value&>(*this);
  if (array->empty()) {
    self.set_scalar<Array*>(Tag::array, nullptr);
  } else {
    self.set_scalar(Tag::array, array.release());
  }
}

const Value::Bytes* Value::compact_bytes() const {
  return tag() == Tag::bytes ? scalar<Bytes*>() : nullptr;
}

bool Value::operator==(const Value& other) const {
  const Kind mine = kind();
  // Kinds must match, so the integer 1 and the float 1.0 differ, while short and long texts, or
  // compact and expanded arrays, share a kind.
  if (mine != other.kind()) return false;
  switch (mine) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return as_bool() == other.as_bool();
    case Kind::unsigned_integer:
      return as_unsigned() == other.as_unsigned();
    case Kind::negative_integer:
      return as_negative() == other.as_negative();
    case Kind::floating:
      // Ordinary double comparison: NaN differs even from itself, and 0.0 equals -0.0.
      return as_floating() == other.as_floating();
    case Kind::string:
      return as_string() == other.as_string();
    case Kind::object:
      return as_object() == other.as_object();
    case Kind::array:
      break;
  }
  const Bytes* my_bytes = compact_bytes();
  const Bytes* their_bytes = other.compact_bytes();
  if (my_bytes != nullptr && their_bytes != nullptr) return *my_bytes == *their_bytes;
  if (my_bytes == nullptr && their_bytes == nullptr) return as_array() == other.as_array();
  // One side is compact and the other is not. The bytes are compared in place, since as_array() on
  // the compact side would expand it.
  const Bytes& bytes = my_bytes != nullptr ? *my_bytes : *their_bytes;
  const Array& elements = my_bytes != nullptr ? other.as_array() : as_array();
  if (elements.size() != bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Value& element = elements[i];
    if (element.tag() != Tag::unsigned_integer || element.as_unsigned() != bytes[i]) return false;
  }
  return true;
}

const Value::Array& Value::as_array() const {
  expand_bytes();
  if (tag() != Tag::array) wrong_kind("an array");
  if (const auto* array = scalar<Array*>()) return *array;
  // Shared by all empty arrays read as const, so no allocation is needed to return a reference.
  static const Array empty;
  return empty;
}

Value::Array& Value::as_array() {
  expand_bytes();
  if (tag() != Tag::array) wrong_kind("an array");
  auto* array = scalar<Array*>();
  if (array == nullptr) {
    // A caller may append through the reference, so an empty array gets a real vector here.
    array = new Array();
    set_scalar(Tag::array, array);
  }
  return *array;
}

const Value::Object& Value::as_object() const {
  if (tag() == Tag::object) return *object_ptr();
  wrong_kind("an object");
}

Value::Object& Value::as_object() {
  if (tag() == Tag::object) return *object_ptr();
  wrong_kind("an object");
}

const Value* Value::find(std::string_view key) const {
  if (tag() != Tag::object) return nullptr;
  const Object& object = *object_ptr();
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

Value& Value::set(std::string_view key, Value value) {
  if (is_null()) *this = Value(Object{});
  // A value that is neither null nor an object ends the process in as_object(). The returned
  // reference lasts until the object's members next move.
  return as_object().insert_or_assign(key, std::move(value)).first->second;
}

// The element comes by value, so passing one of this array's own elements still works when the
// vector reallocates.
Value& Value::push_back(Value value) {
  if (is_null()) *this = Value(Array{});
  auto& array = as_array();
  array.push_back(std::move(value));
  return array.back();
}

}  // namespace fin_json
