#pragma once

// A feature that can do without the household's people (the weekly recap) lends its App a
// ReadFallback while it runs: then that App reads a stored household that can't be read as one
// without people or incomes, and the fallback notes that it was used. Every other reading, on
// this App outside the scope or on any other App, still gets the reading error. Nothing is
// written either way.

namespace fin_app {

class App;

namespace household {

class ReadFallback {
 public:
  explicit ReadFallback(App& app);
  ~ReadFallback();
  ReadFallback(const ReadFallback&) = delete;
  ReadFallback& operator=(const ReadFallback&) = delete;

  // True when, since the fallback was lent, a stored household could not be read.
  [[nodiscard]] bool used() const { return used_; }

 private:
  friend class fin_app::App;
  App& app_;
  ReadFallback* outer_;
  bool used_ = false;
};

}  // namespace household
}  // namespace fin_app
