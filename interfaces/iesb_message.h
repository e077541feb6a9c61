#pragma once

#include "interfaces/iknown.h"

// Values of one tag of a message, by index (integer, text or bytes).
// Owned by its message; valid until the message is reset or released.
// Reading a missing index gives 0, an empty text, or no bytes with length 0.
class IEsbField : public IKnown {
public:
    // slot 3: the text at `index`; an integer reads as its decimal text.
    virtual const char* TextAt(int32_t index) = 0;
    // slot 4: the integer at `index`; a text reads by the configuration
    // number rule.
    virtual int32_t IntAt(int32_t index) = 0;
    // slot 5: the bytes at `index`; their length goes to *length.
    virtual const void* BytesAt(int32_t* length, int32_t index) = 0;
    // slot 6
    virtual int32_t Reserved6() = 0;
    // slot 7: the text is copied.
    virtual int32_t PutText(const char* text, int32_t index) = 0;
    // slot 8
    virtual int32_t PutInt(int32_t value, int32_t index) = 0;
    // slot 9: the bytes are copied and stored at index 0.
    virtual int32_t PutBytes(const void* data, int32_t length) = 0;
};

// A host message. Used by one thread at a time. Release hands it back to the
// factory that gave it.
class IEsbMessage : public IKnown {
public:
    // slot 3: the tag's accessor, never null.
    virtual IEsbField* Field(int32_t tag) = 0;
    // slot 4: rebuilds the message from a serialised buffer (which may be the
    // message's own serialisation buffer); 0 when the buffer was well formed.
    virtual int32_t Load(const void* buffer, int32_t length) = 0;
    // slot 5
    virtual int32_t Reserved5() = 0;
    // slot 6: serialises into a buffer the message owns and writes its length.
    virtual const void* Serialize(int32_t* length) = 0;
    // slot 7: records `code` with the clock reading.
    virtual int32_t Stamp(int32_t code) = 0;
    // slot 8: clears the message and records its kind and code.
    virtual int32_t Reset(int32_t kind, int32_t code) = 0;
    // slots 9 to 15
    virtual int32_t Reserved9() = 0;
    virtual int32_t Reserved10() = 0;
    virtual int32_t Reserved11() = 0;
    virtual int32_t Reserved12() = 0;
    virtual int32_t Reserved13() = 0;
    virtual int32_t Reserved14() = 0;
    virtual int32_t Reserved15() = 0;
    // slot 16: adds a trace line; the text is copied.
    virtual int32_t AppendTrace(const char* text) = 0;
};
