/*
 * Checks two kinds of composite record: one whose variant is chosen by a tag key, and one that
 * takes the keys of an inner record in among its own. Tagged members, and the keys of a flattened
 * part, are kept aside on the text road and read once the object has closed. That is why many
 * errors here stand at the closing brace instead of at the bad value, and why enums accept more
 * forms than in a plain record. The value road reads the same inputs from a parsed Value and gives
 * messages without positions.
 */
#include <gtest/gtest.h>

#include "fin_json/record.h"
#include "fin_json/test_roads.h"

// A small tagged record in the shape of the proposed changes (a tag "kind", variants with their
// own keys, one variant without fields), a record holding it, and a record with a flattened
// part in the shape of a stored option grant.
namespace sample_tagged {

// The order has a meaning in JSON too: in buffered content an integer picks the variant by
// position, so 1 reads as approved.
enum class State { pending, approved, declined };
enum class Option { iso, nso };

// Used as a variant of both Entry and Flag. The tag text and the field rules belong to each
// json_tagged, not to this struct.
struct Budget {
  std::string category;
  std::int64_t monthly_cents = 0;
  bool operator==(const Budget&) const = default;
};

// state and year may be left out of the input; the initializer of state agrees with the value an
// absent key gives.
struct Note {
  std::int64_t txn_id = 0;
  std::string note;
  State state = State::pending;
  std::optional<std::int32_t> year;
  bool operator==(const Note&) const = default;
};

// Has no members, so two Out values are equal and the tag alone is written. The comparison is
// still needed for Entry to be comparable.
struct Out {
  bool operator==(const Out&) const = default;
};

using Entry = std::variant<Budget, Note, Out>;

// A tagged record may also be its own type, derived from the variant.
struct Flag : std::variant<Out, Budget> {
  using variant::variant;
};

// A default-built Holder starts with an empty Budget, since std::variant default-constructs its
// first alternative.
struct Holder {
  std::int64_t id = 0;
  Entry entry;
  bool operator==(const Holder&) const = default;
};

// Its keys are read both for itself and, through Stored, from the object of its owner.
struct Grant {
  std::string name;
  Option kind = Option::iso;
  std::int64_t shares = 0;
  std::uint32_t cliff_months = 12;
  bool operator==(const Grant&) const = default;
};

// In code grant is a nested struct, but in JSON its keys stand at the same level as priceCents.
struct Stored {
  Grant grant;
  std::int64_t price_cents = 0;
  bool operator==(const Stored&) const = default;
};

inline auto json_enum(fin_json::Tag<State>) {
  return fin_json::enum_texts("pending", "approved", "declined");
}
inline auto json_enum(fin_json::Tag<Option>) {
  return fin_json::enum_texts("iso", "nso");
}

inline auto json_tagged(fin_json::Tag<Entry>) {
  using namespace fin_json::fields;
  // The second argument names the tag key. Each variant gives its tag text, then the name used in
  // messages such as "struct variant Entry::Budget", then its fields. The field order also fixes
  // the array form, where the tag is element 0.
  return fin_json::tagged<Entry>(
      "Entry", "kind",
      fin_json::variant<Budget>("budget", "Budget", required("category", &Budget::category),
                                required("monthlyCents", &Budget::monthly_cents)),
      fin_json::variant<Note>("note", "Note", required("txnId", &Note::txn_id),
                              required("note", &Note::note), defaulted("state", &Note::state),
                              optional("year", &Note::year)),
      fin_json::variant<Out>("out", "Out"));
}

inline auto json_tagged(fin_json::Tag<Flag>) {
  using namespace fin_json::fields;
  // The same Budget under other rules: the tag key is "type", the text is "on", and monthlyCents
  // may be absent here while Entry requires it.
  return fin_json::tagged<Flag>(
      "Flag", "type", fin_json::variant<Out>("off", "Off"),
      fin_json::variant<Budget>("on", "On", required("category", &Budget::category),
                                defaulted("monthlyCents", &Budget::monthly_cents)));
}

inline auto json_record(fin_json::Tag<Holder>) {
  using namespace fin_json::fields;
  // entry is handled like any other field; json_tagged supplies its reading and writing.
  return fin_json::record<Holder>("Holder", required("id", &Holder::id),
                                  required("entry", &Holder::entry));
}

inline auto json_record(fin_json::Tag<Grant>) {
  using namespace fin_json::fields;
  // The default 12u repeats the initializer of cliff_months; a change to one needs the same change
  // to the other.
  return fin_json::record<Grant>("Grant", required("name", &Grant::name),
                                 required("kind", &Grant::kind), required("shares", &Grant::shares),
                                 defaulted("cliffMonths", &Grant::cliff_months, 12u));
}

inline auto json_record(fin_json::Tag<Stored>) {
  using namespace fin_json::fields;
  // flattened takes no key of its own. Its place in the list sets where the keys of the part are
  // written, here before priceCents.
  return fin_json::record<Stored>("Stored", flattened(&Stored::grant),
                                  required("priceCents", &Stored::price_cents));
}

}  // namespace sample_tagged

namespace fin_json {
namespace {

using sample_tagged::Budget;
using sample_tagged::Entry;
using sample_tagged::Holder;
using sample_tagged::Note;
using sample_tagged::Out;
using sample_tagged::State;
using sample_tagged::Stored;
using test_roads::text_road;
using test_roads::value_road;

TEST(TaggedRecord, EachVariantInEveryFormOnBothRoads) {
  // The rows vary the place of the tag, first or last, and the form, object or array. In an array
  // the trailing fields that may be absent can be dropped: ["note",7,"n"] leaves state pending and
  // year empty. The inner "kind" inside "extra" is not mistaken for the tag, and a variant without
  // fields ignores other keys.
  const struct {
    const char* text;
    Entry want;
  } cases[] = {
      {R"({"kind":"budget","category":"Food","monthlyCents":500})", Budget{"Food", 500}},
      {R"({"monthlyCents":500,"category":"Food","kind":"budget"})", Budget{"Food", 500}},
      {R"(["budget","Food",500])", Budget{"Food", 500}},
      {R"({"kind":"note","txnId":7,"note":"n","year":2026,"extra":{"kind":"out"}})",
       Note{7, "n", State::pending, 2026}},
      {R"(["note",7,"n"])", Note{7, "n", State::pending, std::nullopt}},
      {R"(["note",7,"n","declined",null])", Note{7, "n", State::declined, std::nullopt}},
      {R"({"kind":"out"})", Out{}},
      {R"({"kind":"out","category":"ignored"})", Out{}},
      {R"(["out"])", Out{}},
  };
  for (const auto& c : cases) {
    const auto text = json_from_text<Entry>(c.text);
    // Stops the test before a failed result is dereferenced on the next line.
    ASSERT_TRUE(text) << c.text << ": " << text.error().text();
    EXPECT_EQ(*text, c.want) << c.text;
    const auto value = json_from_value<Entry>(*json_read_value(c.text));
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(*value, c.want) << c.text;
  }
}

TEST(TaggedRecord, WrittenTagFirstAndReadBack) {
  const std::vector<Entry> entries{Budget{"Food", -5}, Note{1, "a\"b", State::approved, 2027},
                                   Out{}};
  const std::string text = json_to_text(entries);
  // The tag is written first, then the fields in the order json_tagged lists them.
  EXPECT_EQ(text, R"([{"kind":"budget","category":"Food","monthlyCents":-5},)"
                  R"({"kind":"note","txnId":1,"note":"a\"b","state":"approved","year":2027},)"
                  R"({"kind":"out"}])");
  EXPECT_EQ(json_from_text<std::vector<Entry>>(text), entries);

  // The value form keeps object members in byte order of their keys, the tag among them.
  const Value value = json_to_value(entries);
  EXPECT_EQ(json_value_to_string(value),
            R"([{"category":"Food","kind":"budget","monthlyCents":-5},)"
            R"({"kind":"note","note":"a\"b","state":"approved","txnId":1,"year":2027},)"
            R"({"kind":"out"}])");
  EXPECT_EQ(json_from_value<std::vector<Entry>>(value), entries);

  EXPECT_EQ(json_to_pretty_text(Entry{Budget{"Food", 1}}),
            "{\n  \"kind\": \"budget\",\n  \"category\": \"Food\",\n  \"monthlyCents\": 1\n}");
  EXPECT_EQ(json_to_text(sample_tagged::Flag(Budget{"a", 0})),
            R"({"type":"on","category":"a","monthlyCents":0})");
  // The tag stands last and still selects Budget; monthlyCents is absent and reads as 0.
  EXPECT_EQ(
      std::get<Budget>(*json_from_text<sample_tagged::Flag>(R"({"category":"b","type":"on"})")),
      (Budget{"b", 0}));
  // "type" is the tag of Flag, so "kind" is just an unknown key and is skipped.
  EXPECT_EQ(text_road<sample_tagged::Flag>(R"({"type":"off","kind":"on"})"), "ok");
  // The tag does not count as an element: ["on"] has length 0, and the required category is
  // lacking.
  EXPECT_EQ(value_road<sample_tagged::Flag>(R"(["on"])"),
            "invalid length 0, expected struct variant Flag::On with 2 elements");

  const Holder holder{3, Note{2, "x", State::pending, std::nullopt}};
  // year is empty but written as null, since its field has no skip_if_empty.
  EXPECT_EQ(
      json_to_text(holder),
      R"({"id":3,"entry":{"kind":"note","txnId":2,"note":"x","state":"pending","year":null}})");
  EXPECT_EQ(json_from_text<Holder>(json_to_text(holder)), holder);
  EXPECT_EQ(json_from_value<Holder>(json_to_value(holder)), holder);
}

TEST(TaggedRecord, ErrorsWithTheirPositionsOnTheTextRoad) {
  // Two groups of positions. Errors in the tag stand at the tag itself, as in column 33 for
  // "nope". Errors in the variant's fields stand at the end of the object: the 1.5 ends in column
  // 19, yet the message says 51, the closing brace. Array lengths leave the tag out, so
  // ["budget","a",1,2] counts as 3 against 2. A surplus element is reported as a length on both
  // roads, unlike in a plain record, where the text road says "trailing characters".
  const struct {
    const char* text;
    const char* error;     // the value road gives the same without the position
    const char* position;  // on the text road
  } cases[] = {
      {R"({"kind":"Budget"})", "unknown variant `Budget`, expected one of `budget`, `note`, `out`",
       " at line 1 column 16"},
      {R"({"category":"a"})", "missing field `kind`", " at line 1 column 16"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier",
       " at line 1 column 9"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier",
       " at line 1 column 12"},
      {R"({"kind":["out"]})", "invalid type: sequence, expected variant identifier",
       " at line 1 column 8"},
      {"[]", "missing field `kind`", " at line 1 column 2"},
      {R"([3,"a"])", "invalid type: integer `3`, expected variant identifier",
       " at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Entry",
       " at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum Entry", " at line 1 column 4"},
      // The variant's keys are read once the object has closed: errors stand after it.
      {R"({"kind":"budget","category":"a"})", "missing field `monthlyCents`",
       " at line 1 column 32"},
      {R"({"monthlyCents":1.5,"kind":"budget","category":"a"})",
       "invalid type: floating point `1.5`, expected i64", " at line 1 column 51"},
      {R"({"kind":"budget","category":null,"monthlyCents":1})",
       "invalid type: null, expected a string", " at line 1 column 50"},
      // Tag errors come first, whatever else is wrong.
      {R"({"monthlyCents":"x","kind":"nope"})",
       "unknown variant `nope`, expected one of `budget`, `note`, `out`", " at line 1 column 33"},
      {R"(["budget","a"])",
       "invalid length 1, expected struct variant Entry::Budget with 2 elements",
       " at line 1 column 14"},
      {R"(["budget","a",1,2])", "invalid length 3, expected 2 elements in sequence",
       " at line 1 column 18"},
      {R"(["out",1])", "invalid length 1, expected 0 elements in sequence", " at line 1 column 9"},
      {"{\n  \"kind\": \"budget\"\n}", "missing field `category`", " at line 3 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_road<Entry>(c.text), std::string(c.error) + c.position) << c.text;
    EXPECT_EQ(value_road<Entry>(c.text), c.error) << c.text;
  }
}

TEST(TaggedRecord, RepeatedKeysAndSyntaxInsideTheBufferedObject) {
  // The text road keeps every member until the tag is known, so a repeated field is refused;
  // a parsed value has already kept the later one.
  const char* twice = R"({"kind":"budget","category":"a","category":"b","monthlyCents":1})";
  // Column 64 is the closing brace: whether category is a field at all depends on the variant, so
  // its repeat is judged after the object has been read.
  EXPECT_EQ(text_road<Entry>(twice), "duplicate field `category` at line 1 column 64");
  EXPECT_EQ(std::get<Budget>(*json_from_value<Entry>(*json_read_value(twice))).category, "b");
  // A repeated tag needs no variant to be judged and is refused at once, at the closing quote of
  // the second "kind" in column 20.
  EXPECT_EQ(text_road<Entry>(R"({"kind":"out","kind":"out"})"),
            "duplicate field `kind` at line 1 column 20");
  EXPECT_EQ(text_road<Entry>(R"({"kind":"out", "kind" :"out"})"),
            "duplicate field `kind` at line 1 column 21");

  // Inside a record: errors of the variant stand just after the tagged object; syntax errors
  // in the buffered members stand at the offending byte.
  EXPECT_EQ(text_road<Holder>(R"({"id":1,"entry":{"kind":"budget"},"other":true})"),
            "missing field `category` at line 1 column 33");
  EXPECT_EQ(text_road<Holder>(R"({"id":1,"entry":{"kind":"out","x":[1,]}})"),
            "trailing comma at line 1 column 38");
  // The tagged object is complete here; the end of input is missed by the holder around it, so the
  // message is about an unclosed object at column 30, the length of the text.
  EXPECT_EQ(text_road<Holder>(R"({"id":1,"entry":{"kind":"out"})"),
            "EOF while parsing an object at line 1 column 30");
  EXPECT_EQ(value_road<Holder>(R"({"id":1,"entry":"budget"})"),
            "invalid type: string \"budget\", expected internally tagged enum Entry");
}

TEST(TaggedRecord, EnumsInBufferedContent) {
  // A unit variant may be null or {}; a non-negative integer picks the variant by position.
  const struct {
    const char* state;
    const char* error;  // nullptr: reads as approved
  } cases[] = {
      {R"("approved")", nullptr},
      {R"({"approved":null})", nullptr},
      {R"({"approved":{}})", nullptr},
      {"1", nullptr},
      {"3", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"-1", "invalid type: integer `-1`, expected string or map"},
      {R"({"approved":1})", "invalid type: integer `1`, expected unit"},
      {R"({"approved":{"a":null}})", "invalid type: map, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"("Approved")",
       "unknown variant `Approved`, expected one of `pending`, `approved`, `declined`"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(R"({"kind":"note","txnId":1,"note":"","state":)") + c.state + "}";
    // state is the last member, so the closing brace is the last byte and the text length is the
    // column of any error in it.
    const int end = static_cast<int>(text.size());
    if (c.error == nullptr) {
      EXPECT_EQ(std::get<Note>(*json_from_text<Entry>(text)).state, State::approved) << text;
      EXPECT_EQ(std::get<Note>(*json_from_value<Entry>(*json_read_value(text))).state,
                State::approved)
          << text;
    } else {
      EXPECT_EQ(text_road<Entry>(text),
                std::string(c.error) + " at line 1 column " + std::to_string(end))
          << text;
      // Even the value road takes the wider enum forms inside a tagged record, so both roads agree
      // on every row here.
      EXPECT_EQ(value_road<Entry>(text), c.error) << text;
    }
  }
}

TEST(TaggedRecord, NestingCountsWhileBuffering) {
  // The tagged object is one level; a member 126 deep makes 127: accepted, 127 deep refused.
  const auto nested = [](std::size_t depth) {
    // The part before the brackets has 18 characters, which makes bracket number n stand in column
    // 18 + n; with 127 brackets the last stands in column 145.
    return R"({"kind":"out","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_EQ(text_road<Entry>(nested(126)), "ok");
  EXPECT_EQ(text_road<Entry>(nested(127)), "recursion limit exceeded at line 1 column 145");

  // A parsed value deeper than any text allows is refused, not walked.
  Value deep;
  // Built by hand because the text reader would refuse such depth. Each turn moves the previous
  // value into a new one-element array, which gives 1000 levels without copying the inner ones.
  for (int i = 0; i < 1000; ++i) {
    Value::Array wrap;
    wrap.push_back(std::move(deep));
    deep = Value(std::move(wrap));
  }
  Value::Object object;
  object["kind"] = Value("out");
  // "out" has no fields and would ignore x, so the refusal shows that the depth counts even for
  // members that no field reads.
  object["x"] = std::move(deep);
  const auto r = json_from_value<Entry>(Value(std::move(object)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded");
}

TEST(FlattenedRecord, KeysOfThePartStandAmongTheOwnersKeys) {
  // The inner braces build the Grant; outside of them stands price_cents.
  const Stored stored{{"Acme", sample_tagged::Option::nso, 100, 6}, 2500};
  const std::string text = json_to_text(stored);
  EXPECT_EQ(text, R"({"name":"Acme","kind":"nso","shares":100,"cliffMonths":6,"priceCents":2500})");
  EXPECT_EQ(json_from_text<Stored>(text), stored);
  // In the value form the keys of the part and of the owner are sorted together, so priceCents
  // falls between name and shares.
  EXPECT_EQ(json_value_to_string(json_to_value(stored)),
            R"({"cliffMonths":6,"kind":"nso","name":"Acme","priceCents":2500,"shares":100})");
  EXPECT_EQ(json_from_value<Stored>(json_to_value(stored)), stored);

  // The keys of the part and the owner are mixed, and cliffMonths is absent. The form {"iso":{}}
  // is accepted because the keys of the part are buffered.
  const auto defaults =
      json_from_text<Stored>(R"({"priceCents":1,"shares":5,"kind":{"iso":{}},"name":"A"})");
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(*defaults, (Stored{{"A", sample_tagged::Option::iso, 5, 12}, 1}));

  // Owner and part report at different places. A repeated name belongs to the part and is found at
  // the closing brace, column 62; a repeated priceCents belongs to the owner and is found at the
  // key, column 28. Wrong types follow the same split: column 53 is the brace, column 52 the end
  // of 5.5. On the value road both repeats give "ok", since the parsed object holds one of each. A
  // flattened record has no array form, so a sequence is refused.
  const struct {
    const char* text;
    const char* text_error;
    const char* value_error;
  } cases[] = {
      {R"(["A","iso",1,12,5])", "invalid type: sequence, expected struct Stored at line 1 column 0",
       "invalid type: sequence, expected struct Stored"},
      {R"({"priceCents":5,"kind":"iso","shares":1})", "missing field `name` at line 1 column 40",
       "missing field `name`"},
      {R"({"name":"a","kind":"iso","shares":1})", "missing field `priceCents` at line 1 column 36",
       "missing field `priceCents`"},
      {R"({"name":"a","name":"b","kind":"iso","shares":1,"priceCents":5})",
       "duplicate field `name` at line 1 column 62", "ok"},
      {R"({"priceCents":5,"priceCents":6,"name":"a","kind":"iso","shares":1})",
       "duplicate field `priceCents` at line 1 column 28", "ok"},
      {R"({"name":"a","kind":"iso","shares":"1","priceCents":5})",
       "invalid type: string \"1\", expected i64 at line 1 column 53",
       "invalid type: string \"1\", expected i64"},
      {R"({"name":"a","kind":"iso","shares":1,"priceCents":5.5})",
       "invalid type: floating point `5.5`, expected i64 at line 1 column 52",
       "invalid type: floating point `5.5`, expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_road<Stored>(c.text), c.text_error) << c.text;
    EXPECT_EQ(value_road<Stored>(c.text), c.value_error) << c.text;
  }
}

}  // namespace
}  // namespace fin_json
