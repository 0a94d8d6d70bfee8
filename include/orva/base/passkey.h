// Restricting who may call a function that must stay public (a constructor that std::make_shared
// reaches, for one).
#pragma once

namespace orva {

// A key that only `Holder` can make. A function taking a Passkey<Holder> can be called only with
// a key that Holder handed out, though the function itself is public: a constructor made public
// for std::make_shared thus still runs only for the factory that Holder trusts (Holder hands the
// factory a key through a private member the factory, as its friend, may call).
//
// The default constructor is user-declared and private, so the key is no aggregate and `{}`
// does not make one outside Holder either. Copies are free: a key handed out may be passed on.
template <typename Holder>
class Passkey {
  friend Holder;
  Passkey() = default;
};

}  // namespace orva
