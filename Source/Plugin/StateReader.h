#pragma once

#include <JuceHeader.h>

#include <memory>

// The reader of the settings block that the plug-in saves: the library's own reader,
// with checks in front of it against the faults of its XML parser and number reader
// on damaged projects. The framing around the block is StateFraming.h's to check.
namespace velmo::state
{
// The XML of a block written by copyXmlToBinary; nullptr when the block is damaged or
// holds text that the library's parser cannot take safely.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// A number as the library reads it, except that an exponent too long for an int reads
// as 999999999 (the value is infinite or zero either way).
double readNumber (const juce::String& text);
} // namespace velmo::state
