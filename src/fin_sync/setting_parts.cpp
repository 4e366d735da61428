/*
 * Splits a setting's value into named parts that can be stored and changed one by one, and puts
 * such parts back together with the value held here. A PartRule picks the shape: cut turns an
 * object, a set-like list or a list of items into a map of parts, and merge rebuilds the value
 * from that map, the local value and the numbers gathered by ItemNumbers::of. In the map a null
 * part marks a removal, and the empty name stands for the whole value. Ordered items also get a
 * place, a short text whose sort order gives the item order, so a move need not rewrite its
 * neighbours.
 */
#include "fin_sync/setting_parts.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "fin_json/writer.h"

namespace fin_sync::setting_parts {

using fin_json::Value;

namespace {

// The digits stand in rising character order, so comparing two places as plain text gives the same
// answer as comparing them digit by digit. The sorting in merge and the run search in places_of
// rely on this.
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// A character outside kDigits counts as 0, the same value place_between uses past the end of a
// text.
int digit_of(char c) {
  const auto at = kDigits.find(c);
  return at == std::string_view::npos ? 0 : static_cast<int>(at);
}

// Gives nothing for fractions, strings and unsigned values above INT64_MAX, so the cast cannot
// wrap into a negative number.
std::optional<std::int64_t> whole_number(const Value& value) {
  using Kind = Value::Kind;
  if (value.kind() == Kind::negative_integer) return value.as_negative();
  if (value.kind() == Kind::unsigned_integer && value.as_unsigned() <= INT64_MAX) {
    return static_cast<std::int64_t>(value.as_unsigned());
  }
  return std::nullopt;
}

bool is_set_key(const PartRule& rule, std::string_view key) {
  return std::find(rule.sets.begin(), rule.sets.end(), key) != rule.sets.end();
}

std::string place_name(std::string_view hid) {
  std::string name(kPlace);
  name += kFieldSeparator;
  name += hid;
  return name;
}

// The elements of a list with the parts put in: those here stay in their order unless their
// part says they are gone, new ones follow in name order (or all sorted by name).
Value::Array merged_set(const Value* local, const FieldMap& parts, std::string_view prefix,
                        bool sorted) {
  Value::Array out;
  std::set<std::string, std::less<>> seen;
  if (local != nullptr && local->is_array()) {
    for (const Value& element : local->as_array()) {
      const std::string name = element_name(element);
      // The first of several elements with one name wins. The name is recorded even when its part
      // is null, so the second loop sees it as handled.
      if (!seen.insert(name).second) continue;
      std::string part(prefix);
      part += name;
      const auto found = parts.find(part);
      if (found == parts.end()) {
        out.push_back(element);
      } else if (!found->second.is_null()) {
        out.push_back(found->second);
      }
    }
  }
  // The map is sorted by name, so the names sharing a prefix form one unbroken run that starts at
  // lower_bound. An empty prefix matches the whole map.
  for (auto it = parts.lower_bound(prefix); it != parts.end() && it->first.starts_with(prefix);
       ++it) {
    if (it->second.is_null()) continue;
    const std::string_view name = std::string_view(it->first).substr(prefix.size());
    // With an empty prefix the map may also hold the whole value under the empty name and names
    // with a separator; neither is taken for a new element.
    if (!prefix.empty() ||
        (!name.empty() && name.find(kFieldSeparator) == std::string_view::npos)) {
      if (seen.insert(std::string(name)).second) out.push_back(it->second);
    }
  }
  if (sorted) {
    std::stable_sort(out.begin(), out.end(), [](const Value& a, const Value& b) {
      return element_name(a) < element_name(b);
    });
  }
  return out;
}

// The places of the items in their order here: those kept stand where the longest run of them
// that still rises does, so that a move gives the moved item alone a new place; every other
// item takes one between its neighbours'.
std::vector<std::string> places_of(const std::vector<std::string>& hids, const FieldMap& kept) {
  // For example, items a, b, c hold places "1", "2", "3" and c is moved to the front. The order c,
  // a, b reads "3", "1", "2", whose longest rising run is "1", "2". So a and b keep their places
  // and c gets place_between("", "1"), which is "0i".
  const std::size_t n = hids.size();
  std::vector<std::optional<std::string>> held(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = kept.find(place_name(hids[i]));
    // An empty or non-text place counts as no place, so the item is given a fresh one.
    if (found != kept.end() && found->second.is_string() && !found->second.as_string().empty()) {
      held[i] = std::string(found->second.as_string());
    }
  }
  // The longest strictly rising run of kept places (patience sorting).
  std::vector<std::size_t> tails;
  std::vector<std::optional<std::size_t>> before(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!held[i]) continue;
    // tails[k] is the item ending a rising run of k + 1 places with the smallest last place found
    // so far. Because lower_bound finds the first tail not below this place, an equal place
    // replaces that tail instead of extending the run, so two items with the same place cannot
    // both stay.
    const auto at = std::lower_bound(
        tails.begin(), tails.end(), *held[i],
        [&](std::size_t tail, const std::string& place) { return *held[tail] < place; });
    if (at != tails.begin()) before[i] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<bool> stays(n, false);
  if (!tails.empty()) {
    // Walks the longest run backwards from its last item through the links saved in before.
    for (std::optional<std::size_t> i = tails.back(); i; i = before[*i]) stays[*i] = true;
  }
  std::vector<std::string> out(n);
  std::string last;
  for (std::size_t i = 0; i < n; ++i) {
    if (stays[i]) {
      out[i] = *held[i];
    } else {
      std::string next;
      // Looks for the next item that stays, skipping those still to be placed. Neighbouring new
      // items share this upper bound, while last moves up with each one, so their places rise in
      // turn.
      for (std::size_t j = i + 1; j < n; ++j) {
        if (stays[j]) {
          next = *held[j];
          break;
        }
      }
      out[i] = place_between(last, next);
    }
    last = out[i];
  }
  return out;
}

}  // namespace

bool is_place(std::string_view name) {
  // The size test comes first so that reading the character just after kPlace stays within the
  // name.
  return name.size() > kPlace.size() && name.starts_with(kPlace) &&
         name[kPlace.size()] == kFieldSeparator;
}

std::string parts_gid(std::string_view key) {
  std::string gid(key);
  gid += kPartsSuffix;
  return gid;
}

// Undoes parts_gid, but only for keys that have a rule; other gids with the same suffix give
// nothing. The returned view points into gid and must not outlive its text.
std::optional<std::string_view> key_of_parts(std::string_view gid) {
  if (!gid.ends_with(kPartsSuffix)) return std::nullopt;
  const std::string_view key = gid.substr(0, gid.size() - kPartsSuffix.size());
  if (part_rule(key) == nullptr) return std::nullopt;
  return key;
}

// Returns a pointer into PART_RULES, not a copy, or null when the key has no rule.
const PartRule* part_rule(std::string_view key) {
  for (const auto& shared : PART_RULES) {
    if (shared.key == key) return &shared.rule;
  }
  return nullptr;
}

// A string is named by its bare text and other values by their JSON text, so a string that spells
// out another element's JSON shares its name and the two count as one element.
std::string element_name(const Value& element) {
  if (element.is_string()) return std::string(element.as_string());
  return fin_json::json_value_to_string(element);
}

std::optional<std::string> item_hid(const Value& item, const PartRule& rule) {
  if (!item.is_object()) return std::nullopt;
  if (!rule.hid_field.empty()) {
    const Value* hid = item.find(rule.hid_field);
    if (hid != nullptr && hid->is_string() && !hid->as_string().empty()) {
      return std::string(hid->as_string());
    }
    // When the rule says items carry their own hid, an hid that is not text is passed over and the
    // name field is tried. Otherwise the field may also hold another kind of id that item_id_text
    // can turn into text.
    if (!rule.own_hid) {
      if (auto text = settings::item_id_text(item, rule.hid_field); text && !text->empty()) {
        return text;
      }
    }
  }
  if (rule.name_field.empty()) return std::nullopt;
  return settings::item_id_text(item, rule.name_field);
}

// Remembers what cut strips from items, so that merge can put it back. For items sharing a hid the
// first one's data is kept, matching merge, which also keeps the first.
ItemNumbers ItemNumbers::of(const Value* list, const PartRule& rule) {
  ItemNumbers out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& item : list->as_array()) {
    if (!item.is_object()) continue;
    Held held;
    if (!rule.number_field.empty()) {
      if (const Value* number = item.find(rule.number_field)) {
        held.number = *number;
        // Counts the number even if the item turns out to have no hid, so a new item won't be
        // given a number already in use. With numbers 3 and 7 here, merge gives the first new item
        // 8.
        if (const auto whole = whole_number(*number)) out.highest = std::max(out.highest, *whole);
      }
    }
    if (rule.own_hid) {
      const Value* hid = item.find(rule.hid_field);
      // True when the item has no hid text of its own and so can be known only by its name field.
      // merge then leaves the hid field unwritten.
      held.named = hid == nullptr || !hid->is_string() || hid->as_string().empty();
    }
    if (auto hid = item_hid(item, rule)) out.by_hid.emplace(std::move(*hid), std::move(held));
  }
  return out;
}

// Returns a text sorting after below and before above; an empty above means no upper limit. Digits
// run 0 to 35, and with no limit the upper digit counts as 36. Between "a" (10) and "c" (12) comes
// "b" (11); with both texts empty the result is "i" (18).
std::string place_between(std::string_view below, std::string_view above) {
  std::string out;
  // Out of order, the text above bounds nothing: the place goes after the one below.
  bool bounded = !above.empty() && below < above;
  for (std::size_t i = 0;; ++i) {
    const int low = i < below.size() ? digit_of(below[i]) : 0;
    const int high =
        bounded ? (i < above.size() ? digit_of(above[i]) : 0) : static_cast<int>(kDigits.size());
    // A shared lead is copied and the search goes on one digit deeper: "ab" and "ad" give "a",
    // then "c".
    if (high == low) {
      out += kDigits[static_cast<std::size_t>(low)];
      continue;
    }
    if (high - low > 1) {
      out += kDigits[static_cast<std::size_t>((low + high) / 2)];
      return out;
    }
    // Next to each other: the shorter of the two texts above, or room after the one below.
    if (bounded && i + 1 < above.size()) {
      out += kDigits[static_cast<std::size_t>(high)];
      return out;
    }
    // Keeping the lower digit already puts the result before the text above, so the remaining
    // digits need only pass the one below: "1" and "2" give "1", then the middle of 0 and 36,
    // hence "1i".
    out += kDigits[static_cast<std::size_t>(low)];
    bounded = false;
  }
}

// Gives nothing when the value doesn't have the shape its rule expects, or when an element or item
// can't be named. kept supplies the earlier places, which are read only for ordered items.
std::optional<FieldMap> cut(const Value& value, const PartRule& rule, const FieldMap& kept) {
  FieldMap parts;
  switch (rule.kind) {
    case PartRule::Kind::Whole:
      return std::nullopt;
    case PartRule::Kind::Keys: {
      if (!value.is_object()) return std::nullopt;
      // The set lists are taken out of a copy because the loop is still walking the original. A
      // set key whose value is not a list stays in the copy and is split like an ordinary field.
      Value rest = value;
      for (const auto& [key, inner] : value.as_object()) {
        if (!is_set_key(rule, key.view()) || !inner.is_array()) continue;
        for (const Value& element : inner.as_array()) {
          std::string name = key.str();
          name += kFieldSeparator;
          name += element_name(element);
          parts.insert_or_assign(std::move(name), element);
        }
        rest.as_object().erase(key.view());
      }
      auto fields = settings::split_value(rest, settings::SettingMerge::keys(rule.lists));
      fields.merge(parts);
      return fields;
    }
    case PartRule::Kind::Set:
      if (!value.is_array()) return std::nullopt;
      for (const Value& element : value.as_array()) {
        // The empty name is the whole text's.
        auto name = element_name(element);
        if (name.empty()) return std::nullopt;
        parts.insert_or_assign(std::move(name), element);
      }
      return parts;
    case PartRule::Kind::Items: {
      if (!value.is_array()) return std::nullopt;
      std::vector<std::string> order;
      for (const Value& item : value.as_array()) {
        auto hid = item_hid(item, rule);
        if (!hid || hid->empty()) return std::nullopt;
        Value part = item;
        // The number and the item's own hid are left out of the part: the number belongs to the
        // list here, and the hid is already the part's name. merge restores them through rebuild.
        if (!rule.number_field.empty()) part.as_object().erase(rule.number_field);
        if (rule.own_hid) part.as_object().erase(rule.hid_field);
        // A repeated hid keeps its first position but takes the content of its last item.
        if (!parts.contains(*hid)) order.push_back(*hid);
        parts.insert_or_assign(std::move(*hid), std::move(part));
      }
      if (rule.ordered) {
        const auto places = places_of(order, kept);
        for (std::size_t i = 0; i < order.size(); ++i) {
          parts.insert_or_assign(place_name(order[i]), Value(places[i]));
        }
      }
      return parts;
    }
  }
  return std::nullopt;
}

// Elements and items without a part stay as they are here, a null part removes its own, and parts
// unknown here are added.
Value merge(const Value* local, const FieldMap& parts, const PartRule& rule,
            const ItemNumbers& numbers) {
  switch (rule.kind) {
    case PartRule::Kind::Whole:
      break;
    case PartRule::Kind::Keys: {
      FieldMap fields;
      for (const auto& [name, value] : parts) {
        const auto cut_at = name.find(kFieldSeparator);
        // Elements of set lists are held back from the field merge and handled key by key below;
        // merge_fields would otherwise see them as fields.
        if (cut_at != std::string::npos &&
            is_set_key(rule, std::string_view(name).substr(0, cut_at))) {
          continue;
        }
        fields.emplace(name, value);
      }
      Value merged =
          settings::merge_fields(local, fields, settings::SettingMerge::keys(rule.lists));
      for (const std::string_view key : rule.sets) {
        std::string prefix(key);
        prefix += kFieldSeparator;
        const Value* held = local != nullptr && local->is_object() ? local->find(key) : nullptr;
        const Value* base = merged.find(key);
        auto elements = merged_set(base, parts, prefix, rule.sorted);
        // An empty list is written only if a list was here before, so removing the last element
        // leaves an empty list, while a key that was absent is not created.
        if (elements.empty() && (held == nullptr || !held->is_array())) continue;
        // With no elements to add, a value of another kind under this key is kept rather than
        // replaced by an empty list.
        if (elements.empty() && base != nullptr && !base->is_array()) continue;
        merged.set(key, Value(std::move(elements)));
      }
      return merged;
    }
    case PartRule::Kind::Set:
      return Value(merged_set(local, parts, "", rule.sorted));
    case PartRule::Kind::Items: {
      struct Entry {
        std::optional<std::string> hid;
        Value item;
      };
      std::vector<Entry> entries;
      std::set<std::string, std::less<>> here;
      std::int64_t next = numbers.highest;
      // Turns a part back into a full item. The number comes from the local item, else from the
      // one remembered for this hid, else it is the next above the highest: with a highest of 7,
      // two new items get 8 and 9.
      const auto rebuild = [&](const std::string& hid, const Value& part, const Value* base) {
        Value item = part;
        if (!item.is_object()) return item;
        const auto held = numbers.by_hid.find(hid);
        if (!rule.number_field.empty()) {
          const Value* number = base != nullptr ? base->find(rule.number_field) : nullptr;
          if (number != nullptr) {
            item.set(rule.number_field, *number);
          } else if (held != numbers.by_hid.end() && held->second.number) {
            item.set(rule.number_field, *held->second.number);
          } else {
            item.set(rule.number_field, Value(++next));
          }
        }
        if (rule.own_hid) {
          bool named = held != numbers.by_hid.end() && held->second.named;
          if (base != nullptr) {
            const Value* own = base->find(rule.hid_field);
            // The local item decides over the remembered state: if it has no hid text, it is
            // matched by name and gets no hid added.
            named = own == nullptr || !own->is_string() || own->as_string().empty();
          }
          if (!named) item.set(rule.hid_field, Value(hid));
        }
        return item;
      };
      if (local != nullptr && local->is_array()) {
        for (const Value& item : local->as_array()) {
          auto hid = item_hid(item, rule);
          // An item without a hid can't be matched to a part, so it passes through unchanged.
          if (!hid) {
            entries.push_back(Entry{std::nullopt, item});
            continue;
          }
          if (!here.insert(*hid).second) continue;
          const auto found = parts.find(*hid);
          if (found == parts.end()) {
            entries.push_back(Entry{std::move(hid), item});
          } else if (!found->second.is_null()) {
            // The rebuild reads the hid, so it must run before the hid is moved into the entry.
            Value rebuilt = rebuild(*hid, found->second, &item);
            entries.push_back(Entry{std::move(hid), std::move(rebuilt)});
          }
        }
      }
      for (const auto& [name, value] : parts) {
        // Skips the whole value, removals, place entries and items already handled in the local
        // list.
        if (name.empty() || value.is_null() || name.find(kFieldSeparator) != std::string::npos ||
            here.contains(name)) {
          continue;
        }
        entries.push_back(Entry{name, rebuild(name, value, nullptr)});
      }
      if (rule.ordered) {
        const auto place_of = [&](const Entry& entry) -> std::optional<std::string_view> {
          if (!entry.hid) return std::nullopt;
          const auto found = parts.find(place_name(*entry.hid));
          if (found == parts.end() || !found->second.is_string()) return std::nullopt;
          return std::string_view(found->second.as_string());
        };
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
          const auto pa = place_of(a);
          const auto pb = place_of(b);
          // Items with a place come before those without, which keep their present order at the
          // end because the sort is stable.
          if (!pa || !pb) return pa.has_value() && !pb.has_value();
          if (*pa != *pb) return *pa < *pb;
          // Two items can hold the same place, since place_between gives the same text for the
          // same neighbours. Falling back to the hid makes their order independent of the order
          // they had here.
          return *a.hid < *b.hid;
        });
      }
      Value::Array items;
      items.reserve(entries.size());
      for (auto& entry : entries) items.push_back(std::move(entry.item));
      return Value(std::move(items));
    }
  }
  // Reached for the Whole kind: the part with the empty name replaces the value, even when it is
  // null. Without such a part the local value stands, or a default Value if there is none.
  const auto whole = parts.find(std::string_view());
  if (whole != parts.end()) return whole->second;
  return local != nullptr ? *local : Value();
}

// Names and trims a single entry the way cut does, without cutting the full value. It yields no
// place, so in an ordered list merge puts such a new item after the placed ones until a place part
// exists.
std::optional<std::pair<std::string, Value>> entry_part(const Value& entry, std::string_view key,
                                                        const PartRule& rule) {
  switch (rule.kind) {
    case PartRule::Kind::Keys:
      // Objects, set lists and keyed lists are refused because they may break up into several
      // parts, which one pair cannot carry.
      if (entry.is_object() || is_set_key(rule, key) ||
          std::any_of(rule.lists.begin(), rule.lists.end(),
                      [&](const KeyedList& list) { return list.key == key; })) {
        return std::nullopt;
      }
      return std::pair(std::string(key), entry);
    case PartRule::Kind::Set:
      return std::pair(element_name(entry), entry);
    case PartRule::Kind::Items: {
      auto hid = item_hid(entry, rule);
      if (!hid) return std::nullopt;
      Value part = entry;
      if (!rule.number_field.empty()) part.as_object().erase(rule.number_field);
      if (rule.own_hid) part.as_object().erase(rule.hid_field);
      return std::pair(std::move(*hid), std::move(part));
    }
    case PartRule::Kind::Whole:
      break;
  }
  return std::nullopt;
}

// Gives a part the number and own hid of the item here, the members cut leaves out. A member the
// item here lacks is not added.
Value item_as_here(const Value& part, const Value& here, const PartRule& rule) {
  Value item = part;
  if (!item.is_object() || !here.is_object()) return item;
  for (const std::string_view member : {rule.number_field, rule.own_hid ? rule.hid_field : ""}) {
    if (member.empty()) continue;
    if (const Value* held = here.find(member)) item.set(member, *held);
  }
  return item;
}

// Works on its own copy of the value and returns it; values of other rules or shapes come back
// unchanged.
Value without_own_ids(Value value, const PartRule& rule) {
  if (rule.kind != PartRule::Kind::Items || !rule.own_hid || !value.is_array()) return value;
  for (Value& item : value.as_array()) {
    if (item.is_object()) item.as_object().erase(rule.hid_field);
  }
  return value;
}

}  // namespace fin_sync::setting_parts
