/*
 * Builds errors as shared, immutable records linked by their causes, and answers questions by
 * walking that chain from the outermost error inwards. The status, code and answer text come from
 * the same link, the first with a nonzero status, so they always belong together.
 */
#include "base/error.h"

namespace fw {

Error::Error(std::string text) : impl_(std::make_shared<Impl>(Impl{std::move(text), nullptr, nullptr})) {}

// Keeps the address of id, not a copy, so the identity must outlive the error.
Error::Error(const ErrorId& id) : impl_(std::make_shared<Impl>(Impl{std::string(id.text), nullptr, &id})) {}

Error::Error(std::string text, Error cause)
    : impl_(std::make_shared<Impl>(
          Impl{std::move(text), std::make_shared<const Error>(std::move(cause)), nullptr})) {}

Error::Error(std::string text, const ErrorId& id)
    : impl_(std::make_shared<Impl>(Impl{std::move(text), nullptr, &id})) {}

Error::Error(std::string text, const ErrorId& id, int httpStatus)
    : impl_(std::make_shared<Impl>(Impl{std::move(text), nullptr, &id, httpStatus})) {}

Error::Error(std::string text, const ErrorId& id, int httpStatus, std::string code)
    : impl_(std::make_shared<Impl>(Impl{std::move(text), nullptr, &id, httpStatus, std::move(code)})) {}

const Error* Error::answering() const {
  for (const Error* e = this; e; e = e->cause())
    if (e->impl_->status) return e;
  return nullptr;
}

int Error::HttpStatus() const {
  const Error* e = answering();
  return e ? e->impl_->status : 0;
}

const std::string& Error::Code() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string kNone;
  const Error* e = answering();
  return e ? e->impl_->code : kNone;
}

const std::string& Error::AnswerText() const {
  const Error* e = answering();
  return e ? e->text() : text();
}

bool Error::Is(const ErrorId& id) const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->impl_->id == &id) return true;
  }
  return false;
}

bool Error::Is(const Error& other) const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->impl_ == other.impl_) return true;
    // Copies of one error share impl_ and match above. The null test keeps two errors without an
    // identity from matching each other.
    if (other.impl_->id && e->impl_->id == other.impl_->id) return true;
  }
  return false;
}

// The wrapper has no status of its own, so HttpStatus() and AnswerText() look past it to the
// wrapped error.
Error Error::Wrap(std::string_view prefix) const { return Error(std::string(prefix) + text(), *this); }

}  // namespace fw
