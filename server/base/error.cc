#include "base/error.h"

namespace fw {

Error::Error(std::string text) : impl_(std::make_shared<Impl>(Impl{std::move(text), nullptr, nullptr})) {}

Error::Error(const ErrorId& id) : impl_(std::make_shared<Impl>(Impl{std::string(id.text), nullptr, &id})) {}

Error::Error(std::string text, Error cause)
    : impl_(std::make_shared<Impl>(
          Impl{std::move(text), std::make_shared<const Error>(std::move(cause)), nullptr})) {}

Error::Error(std::string text, const ErrorId& id)
    : impl_(std::make_shared<Impl>(Impl{std::move(text), nullptr, &id})) {}

Error::Error(std::string text, const ErrorId& id, int httpStatus)
    : impl_(std::make_shared<Impl>(Impl{std::move(text), nullptr, &id, httpStatus})) {}

int Error::HttpStatus() const {
  for (const Error* e = this; e; e = e->cause())
    if (e->impl_->status) return e->impl_->status;
  return 0;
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
    if (other.impl_->id && e->impl_->id == other.impl_->id) return true;
  }
  return false;
}

Error Error::Wrap(std::string_view prefix) const { return Error(std::string(prefix) + text(), *this); }

}  // namespace fw
