// The lossy relay's command line:
//
//   lossyrelay --listen IP:PORT [--listen IP:PORT ...] --target IP:PORT [--seed N] [--duration S]
//              [--drop-log FILE] [--stream-kbps KBPS] [path settings]
//              [--path listen=IP:PORT|sender=IP[:PORT] [path settings]]...
//
// --stream-kbps: the rate of the stream the relay carries, kbit/s of 1000 bits (default 25000);
// every socket's buffers hold a second of it.
//
// Path settings set the defaults until the first --path, then that path's own settings (which
// start from the defaults as they were). --dir fwd|back|both chooses the direction the settings
// after it apply to (fwd, sender to target, until the first --dir of the group):
//   --loss PCT                      Bernoulli loss
//   --gilbert TO_BAD TO_GOOD LOSS_GOOD LOSS_BAD   Gilbert-Elliott loss (percentages)
//   --every N                       every N-th datagram lost
//   --loss-window FROM_MS UNTIL_MS  losses only in this window after the path's first datagram
//   --delay MS  --jitter MS         fixed delay, and a uniform extra 0..MS (reorders)
//   --dup PCT                       duplication
//   --rate KBPS                     rate cap (kbit/s of 1000 bits); what would wait above 1 s is dropped
//   --rate-kib KBPS                 the same in kbit/s of 1024 bits, the encoder's unit
//   --outage FROM_MS LENGTH_MS      everything dropped for a while (relay time), repeatable
#pragma once

#include <string>

#include "LossyRelay.h"

// False with the reason on anything it does not understand.
bool ParseRelayOptions(int argc, const char* const* argv, RelayConfig* config, std::string* error);
