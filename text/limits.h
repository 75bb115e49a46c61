// Limits that guard against hostile input from a server, a message or a
// file: the defaults of the settings of the objects they guard (header only,
// no link dependency), so that they can be read and reviewed in one place.
// Limits of one protocol's own messages live beside their reader (the SASL
// error of pop3/pop3_sasl.h).
#pragma once

#include <cstddef>

namespace trawlbox::limits {

// Deepest nesting of MIME parts below the root (TMimePart::MaxPartDepth):
// real mail nests fewer than ten levels; deeper content stays as the body of
// the part at the ceiling.
inline constexpr int kMaxPartDepth = 32;

// Parts one message may be split into: at least this many, plus one per
// kBytesPerPart bytes of its lines. A part costs about a kilobyte of memory,
// so a message of empty parts ("--b" lines) cannot multiply its size without
// bound; real mail has a few dozen parts.
inline constexpr std::size_t kMinPartBudget = 10000;
inline constexpr std::size_t kBytesPerPart = 64;

// Longest single line the socket reader will buffer: far above any real
// mail line, low enough that a server without line breaks cannot exhaust
// memory.
inline constexpr std::size_t kMaxLineBytes = 64u * 1024 * 1024;

// Largest multi-line POP3 reply (all lines together): far above real mail.
inline constexpr std::size_t kMaxReplyBytes = 64u * 1024 * 1024;

// Most bytes read of one TOP reply, what is kept and what is dropped: a
// reply that passes a limit of what is kept is read to its end (and dropped)
// so that the session can go on; a server that never ends its reply must
// still not hold the run for ever.
inline constexpr std::size_t kMaxTopReplyBytes = 1024u * 1024 * 1024;

// Largest configuration file read (TConfigFileLimits): the four lines are a
// few hundred bytes; a bigger file (or a device such as /dev/zero) is not
// one of ours.
inline constexpr std::size_t kMaxConfigFileBytes = 64u * 1024;

// Most lines in one multi-line POP3 reply: a 64 MiB message of 80-byte lines
// has about 840,000; each held line also costs its list entry, so a reply of
// empty lines must not be allowed to reach kMaxReplyBytes lines.
inline constexpr std::size_t kMaxReplyLines = 2u * 1024 * 1024;

// Largest netrc file read: real ones hold a few dozen entries.
inline constexpr std::size_t kMaxNetrcFileBytes = 1024u * 1024;

// Most output read from an --eval command: a password or token is a line of
// a few KiB at most; more is a command that prints something else.
inline constexpr std::size_t kMaxEvalOutputBytes = 64u * 1024;

// Longest wait for an --eval command to end, in milliseconds: long enough
// for a password manager that asks for its own unlock, short enough that a
// command that never ends does not hang an unattended run.
inline constexpr long kEvalTimeoutMs = 60L * 1000;

// Longest password line read at the terminal prompt.
inline constexpr std::size_t kMaxPromptBytes = 8192;

// Largest --token file read, and largest reply of a token endpoint: both
// are a JSON object of a few tokens of at most a few KiB each.
inline constexpr std::size_t kMaxTokenFileBytes = 64u * 1024;
inline constexpr std::size_t kMaxTokenReplyBytes = 64u * 1024;

// Longest wait for a token endpoint (connection and reply), in
// milliseconds.
inline constexpr long kTokenEndpointTimeoutMs = 30L * 1000;

}  // namespace trawlbox::limits
