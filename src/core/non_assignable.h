#pragma once

// Base of types that may be copy-constructed (cloned) but never assigned to.
class NonAssignable
{
  public:
    NonAssignable() = default;
    NonAssignable(const NonAssignable&) = default;
    NonAssignable& operator=(const NonAssignable&) = delete;
};
