#pragma once
// Sealing for the page: the interface keeps credentials in the web view's
// storage only in sealed form, under the same per-user key as the job files.
namespace ombr {

class Dispatcher;

// Registers seal_secrets and unseal_secrets, both synchronous, both taking
// "texts" (a list of strings) and replying with a list of the same length:
//   seal_secrets    each non-empty text sealed ("" stays ""); fails when no
//                   sealing key could be had, so nothing is ever stored in clear
//   unseal_secrets  each sealed text opened, a plain text as it is, and ""
//                   for one that cannot be opened (another user's or a lost key)
void register_seal_commands(Dispatcher& d);

}  // namespace ombr
