// Errors as values: a text, an optional wrapped cause and an identity that callers can branch on. An
// error a route answers carries its HTTP status and, when the editor branches on it, a code word;
// wraps keep both, so the route answers the innermost error's own text, status and code.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace fw {

// The identity of an error that callers test for (ErrCancelled and the like). Compared by address,
// so each is defined once, as an inline constant in the header of the package that owns it.
struct ErrorId {
  std::string_view text;
};

class Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string text);
  // The error of an identity: its text is the identity's text and Is(id) holds.
  explicit Error(const ErrorId& id);
  // An error whose text is given and that keeps `cause` inside it (Is looks through it).
  Error(std::string text, Error cause);
  // An error with its own text and identity.
  Error(std::string text, const ErrorId& id);
  // An error with its own text, identity and an HTTP status that the routes answer it with.
  Error(std::string text, const ErrorId& id, int httpStatus);
  // As above, with the code word the routes answer beside the text ("code") and the editor branches on.
  Error(std::string text, const ErrorId& id, int httpStatus, std::string code);

  const std::string& text() const { return impl_->text; }
  const char* what() const { return impl_->text.c_str(); }
  // The wrapped error, or null.
  const Error* cause() const { return impl_->cause.get(); }
  // Whether this error or any error it wraps has the identity.
  bool Is(const ErrorId& id) const;
  // Whether this error or any error it wraps is `other` (same identity, or the same error object).
  bool Is(const Error& other) const;
  // The HTTP status of this error or of the first error inside it that carries one; 0 when none does.
  int HttpStatus() const;
  // The code word of the error that carries the HTTP status; empty when it has none or none carries one.
  const std::string& Code() const;
  // The text of the error that carries the HTTP status (the person's words, without what wraps put
  // before them); this error's own text when none carries one.
  const std::string& AnswerText() const;
  // "prefix" + text, keeping this error inside.
  Error Wrap(std::string_view prefix) const;

  // An error that carries a record of facts beside its text (a trash refusal's reason and drive, what
  // a move had done before it failed), which callers read back with Detail<T>, also through wraps.
  template <class T>
  static Error WithDetail(std::string text, const ErrorId& id, int httpStatus, T detail) {
    Error e(std::move(text), id, httpStatus);
    auto impl = std::make_shared<Impl>(*e.impl_);
    impl->detail = std::make_shared<const T>(std::move(detail));
    impl->detailTag = &detailTag<T>;
    e.impl_ = std::move(impl);
    return e;
  }
  // The record of type T of this error or of the first error inside it that carries one; null when
  // none does.
  template <class T>
  const T* Detail() const {
    for (const Error* e = this; e; e = e->cause())
      if (e->impl_->detailTag == &detailTag<T>) return static_cast<const T*>(e->impl_->detail.get());
    return nullptr;
  }

 private:
  template <class T>
  static inline const char detailTag = 0;
  struct Impl {
    std::string text;
    std::shared_ptr<const Error> cause;
    const ErrorId* id = nullptr;
    int status = 0;
    std::string code;
    std::shared_ptr<const void> detail;
    const void* detailTag = nullptr;
  };
  // The first error of the chain that carries an HTTP status, or null.
  const Error* answering() const;
  std::shared_ptr<const Impl> impl_;
};

// A value or the error that kept it from being made. It is a std::expected in all but its name and in
// being must-use: a call whose Result is dropped does not compile quietly, so no error is lost.
//   fw::Result<int> r = Parse(text);
//   if (!r) return fw::Fail(r.error().Wrap("config: "));
//   use(*r);
// Where dropping an error is meant, say so with `(void)call();` and a comment why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Result&) = default;
  Result(Result&&) = default;
  Result& operator=(const Result&) = default;
  Result& operator=(Result&&) = default;
  // A plain std::expected of the same kinds converts both ways.
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
// For operations that return nothing but can fail.
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Fail(const ErrorId& id) { return std::unexpected(Error(id)); }

}  // namespace fw
