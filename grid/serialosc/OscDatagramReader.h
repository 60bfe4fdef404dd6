#pragma once
// Turns one OSC datagram into its messages. Any local process may send to the
// client's port, so every size a datagram declares (strings, blobs, bundle
// elements) is checked against the bytes actually there before anything is
// read or allocated; a datagram that does not fit is dropped whole. Bundles
// are flattened into their messages in order, nested at most a few deep.
//
// Pure and stateless: called on the client's receive thread.

#include <juce_osc/juce_osc.h>

#include <cstddef>
#include <vector>

// Appends the datagram's messages to out and returns true; returns false and
// leaves out as it was when any part of the datagram is malformed.
bool readOscDatagram(const char* data, std::size_t size, std::vector<juce::OSCMessage>& out);
