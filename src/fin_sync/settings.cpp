#include "fin_sync/settings.h"

#include <algorithm>

#include "fin_json/writer.h"

namespace fin_sync::settings {

using fin_json::Value;

std::optional<std::string_view> SettingMerge::list_id_field(std::string_view key) const {
  if (kind != Kind::Keys) return std::nullopt;
  for (const auto& list : lists) {
    if (list.key == key) return list.id_field;
  }
  return std::nullopt;
}

std::optional<std::string> item_id_text(const Value& item, std::string_view id_field) {
  if (!item.is_object()) return std::nullopt;
  const Value* id = item.find(id_field);
  if (id == nullptr || id->is_null()) return std::nullopt;
  if (id->is_string()) return std::string(id->as_string());
  return fin_json::json_value_to_string(*id);
}

bool keyed_fields(std::string_view prefix, const Value::Array& items, std::string_view id_field,
                  FieldMap& fields) {
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& item : items) {
    auto id = item_id_text(item, id_field);
    if (!id) return false;
    ids.push_back(std::move(*id));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string name(prefix);
    name += ids[i];
    fields.insert_or_assign(std::move(name), items[i]);
  }
  return true;
}

FieldMap split_value(const Value& value, const SettingMerge& rule) {
  FieldMap fields;
  if (rule.kind == SettingMerge::Kind::Keys && value.is_object()) {
    for (const auto& [key, inner] : value.as_object()) {
      const std::string_view k = key.view();
      const auto id_field = rule.list_id_field(k);
      // An empty inner object or listed list travels whole: cut, it would leave no field, and
      // the other computer would never learn that the key is there.
      const bool empty = (id_field && inner.is_array() && inner.as_array().empty()) ||
                         (inner.is_object() && inner.as_object().empty());
      if (empty) {
        fields.insert_or_assign(std::string(k), inner);
      } else if (id_field && inner.is_array()) {
        std::string prefix(k);
        prefix += kFieldSeparator;
        if (!keyed_fields(prefix, inner.as_array(), *id_field, fields)) {
          fields.insert_or_assign(std::string(k), inner);
        }
      } else if (inner.is_object()) {
        for (const auto& [sub, w] : inner.as_object()) {
          std::string name(k);
          name += kFieldSeparator;
          name += sub.view();
          fields.insert_or_assign(std::move(name), w);
        }
      } else {
        fields.insert_or_assign(std::string(k), inner);
      }
    }
    return fields;
  }
  if (rule.kind == SettingMerge::Kind::Items && value.is_array()) {
    if (!keyed_fields("", value.as_array(), rule.id_field, fields)) {
      fields.insert_or_assign(std::string(), value);
    }
    return fields;
  }
  fields.insert_or_assign(std::string(), value);
  return fields;
}

std::vector<std::pair<std::string, Value>> changed_fields(const FieldMap& now,
                                                          const FieldMap& old) {
  std::vector<std::pair<std::string, Value>> changed;
  for (const auto& [name, value] : now) {
    const auto was = old.find(name);
    if (was == old.end() || !(was->second == value)) changed.emplace_back(name, value);
  }
  for (const auto& [name, value] : old) {
    if (!now.contains(name) && !value.is_null()) changed.emplace_back(name, Value());
  }
  return changed;
}

void put_keyed_item(Value::Array& list, std::string_view id_field, std::string_view id,
                    const Value& value) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const Value& item) {
    const auto text = item_id_text(item, id_field);
    return text && *text == id;
  });
  if (found != list.end()) {
    if (value.is_null()) {
      list.erase(found);
    } else {
      *found = value;
    }
    return;
  }
  if (!value.is_null()) list.push_back(value);
}

namespace {

// A null empty-named field is the trace of an earlier whole-text send; beside fields that hold
// values it says nothing about them.
bool passes_over_whole(const FieldMap& fields, const FieldMap::const_iterator whole) {
  if (whole == fields.end() || !whole->second.is_null()) return false;
  return std::any_of(fields.begin(), fields.end(),
                     [](const auto& field) { return !field.second.is_null(); });
}

// A removed inner key or item is passed over when its key now travels whole (a key that
// turned from an object or a cut list into one value sends both), or when there is nothing of
// that shape to remove it from: making room for it would put an empty object or list where the
// other computer has none, or throw away the value the key now holds.
bool stale_removal(const Value& merged, const FieldMap& fields, std::string_view key, bool listed) {
  if (const auto whole = fields.find(key); whole != fields.end() && !whole->second.is_null()) {
    return true;
  }
  const Value* entry = merged.find(key);
  return entry == nullptr || (listed ? !entry->is_array() : !entry->is_object());
}

// Whether an inner key or item of `key` holds a value.
bool fills_key(const FieldMap& fields, std::string_view key) {
  std::string prefix(key);
  prefix += kFieldSeparator;
  for (auto it = fields.lower_bound(prefix); it != fields.end() && it->first.starts_with(prefix);
       ++it) {
    if (!it->second.is_null()) return true;
  }
  return false;
}

void set_or_remove(Value& object, std::string_view key, const Value& value) {
  if (value.is_null()) {
    object.as_object().erase(key);
  } else {
    object.set(key, value);
  }
}

}  // namespace

Value merge_fields(const Value* local, const FieldMap& fields, const SettingMerge& rule) {
  const auto whole = fields.find(std::string_view());
  const bool skip_whole = passes_over_whole(fields, whole);
  switch (rule.kind) {
    case SettingMerge::Kind::Keys: {
      Value merged = local != nullptr && local->is_object() ? *local : Value::object();
      for (const auto& [name, value] : fields) {
        if (name.empty() && skip_whole) continue;
        const auto cut = name.find(kFieldSeparator);
        if (cut == std::string::npos) {
          // The null of a key that once travelled whole (empty, or as one value) says nothing
          // of the inner keys or items that now fill it.
          if (value.is_null() && fills_key(fields, name)) continue;
          set_or_remove(merged, name, value);
          continue;
        }
        const std::string_view p = std::string_view(name).substr(0, cut);
        const std::string_view r = std::string_view(name).substr(cut + 1);
        const auto id_field = rule.list_id_field(p);
        if (value.is_null() && stale_removal(merged, fields, p, id_field.has_value())) continue;
        Value& entry = merged.as_object()[p];
        if (id_field) {
          if (!entry.is_array()) entry = Value::array();
          put_keyed_item(entry.as_array(), *id_field, r, value);
        } else {
          if (!entry.is_object()) entry = Value::object();
          set_or_remove(entry, r, value);
          // An emptied inner object travels whole, so one emptied here with no whole value
          // beside it is one the other computer removed; keeping it would leave the two texts
          // apart for good.
          const auto whole_key = fields.find(p);
          const bool kept_whole = whole_key != fields.end() && !whole_key->second.is_null();
          if (entry.as_object().empty() && !kept_whole) merged.as_object().erase(p);
        }
      }
      return merged;
    }
    case SettingMerge::Kind::Items: {
      if (whole != fields.end() && !skip_whole) return whole->second;
      Value merged = local != nullptr && local->is_array() ? *local : Value::array();
      for (const auto& [id, value] : fields) {
        if (id.empty() && skip_whole) continue;
        put_keyed_item(merged.as_array(), rule.id_field, id, value);
      }
      return merged;
    }
    case SettingMerge::Kind::Whole:
      break;
  }
  if (whole != fields.end() && !skip_whole) return whole->second;
  return local != nullptr ? *local : Value();
}

}  // namespace fin_sync::settings
