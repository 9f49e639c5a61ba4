#pragma once
// Code reading: for the code columns an answer is about to show (status,
// document type, means of payment), the model names a catalogue table that
// holds their meanings, or gives its own reading with its confidence and
// basis, a label for the column and what each part of a two-part value is.
// A fixed prompt; the packet is sent as it is.

#include <string_view>

namespace quorvel::ai {

// The code-reading prompt; the same whatever the request's language (the
// packet states the owner's language).
extern const std::string_view kCodeReadingPrompt;

}  // namespace quorvel::ai
