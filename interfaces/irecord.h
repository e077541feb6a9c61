#pragma once

#include "interfaces/iknown.h"

// A record being written: field declarations, then the values row by row,
// one value per declared field in declaration order.
class IRecordPacker : public IKnown {
public:
    // slot 3
    virtual int32_t Reserved3() = 0;
    // slot 4: starts a record.
    virtual int32_t Begin() = 0;
    // slot 5
    virtual int32_t Reserved5() = 0;
    // slot 6: type is 'S' text, 'I' integer, 'F' floating point, 'C' character.
    virtual int32_t DeclareField(const char* name, char type, int32_t width, int32_t scale) = 0;
    // slots 7 to 10: the next value of the current row.
    virtual int32_t PutText(const char* text) = 0;
    virtual int32_t PutInt(int32_t value) = 0;
    virtual int32_t PutDouble(double value) = 0;
    virtual int32_t PutChar(char value) = 0;
    // slot 11
    virtual int32_t Reserved11() = 0;
    // slot 12: ends the record.
    virtual int32_t Finish() = 0;
    // slot 13: the packed bytes, valid until the packer changes or ends.
    virtual const void* Data() = 0;
    // slot 14: the packed length in bytes.
    virtual int32_t Size() = 0;
};

// A packed record being read: the host's management request.
class IRecordUnpacker : public IKnown {
public:
    // slots 3 to 15
    virtual int32_t Reserved3() = 0;
    virtual int32_t Reserved4() = 0;
    virtual int32_t Reserved5() = 0;
    virtual int32_t Reserved6() = 0;
    virtual int32_t Reserved7() = 0;
    virtual int32_t Reserved8() = 0;
    virtual int32_t Reserved9() = 0;
    virtual int32_t Reserved10() = 0;
    virtual int32_t Reserved11() = 0;
    virtual int32_t Reserved12() = 0;
    virtual int32_t Reserved13() = 0;
    virtual int32_t Reserved14() = 0;
    virtual int32_t Reserved15() = 0;
    // slot 16: the named field of the current row as an integer.
    virtual int32_t IntByName(const char* name) = 0;
};

// The host's record-packing service ("com.orvane.plexa.qxpacksvr").
class IPackService : public IKnown {
public:
    // slot 3
    virtual int32_t Reserved3() = 0;
    // slot 4: a new packer, ended with its Release; `kind` is 2 in this system.
    virtual IRecordPacker* NewPacker(int32_t kind) = 0;
};
