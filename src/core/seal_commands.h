#pragma once
// Sealing for the page: the interface keeps credentials in the web view's
// storage only in sealed form, under the same per-user key as the job files.
namespace ombr {

class Dispatcher;

// Registers seal_secrets and unseal_secrets, both synchronous, both taking
// "texts" (a list of strings) and replying with a list of the same length:
//   seal_secrets    each non-empty plain text sealed ("" stays "", a sealed
//                   text stays as it is); fails when a plain text needs the
//                   sealing key and none could be had, so nothing is ever
//                   stored in clear
//   unseal_secrets  each sealed text opened, a plain text as it is, and a
//                   sealed text that cannot be opened now (a key store that did
//                   not answer, another user's or a lost key) as it is, so
//                   that writing it back loses nothing
void register_seal_commands(Dispatcher& d);

}  // namespace ombr
