/*
 * Gives each sender a body that is built once and then written into its requests. The filler is
 * allocated first and is the body until the packed parameters replace it, so a missing packer is
 * no failure; only a failed filler allocation is. The data pointer refers to memory owned by the
 * filler or the packer and is valid only as long as the body object lives.
 */
#include "client/body_packing.h"

#include <cstdlib>
#include <cstring>

#include "client/client_console.h"
#include "client/norv_client.h"
#include "common/config_number.h"
#include "interfaces/iesb_message.h"
#include "interfaces/irecord.h"
#include "interfaces/message_layout.h"

// Declares all the fields before it puts the first value, and walks the parameters in the same
// order both times. It only reads the client's parameter arrays; the record is built in the packer
// passed in, which belongs to one sender.
int32_t CNorvClient::PackBody(IRecordPacker* packer) {
    packer->Begin();
    for (int32_t k = 0; k < m_nParamCount; ++k) {
        packer->DeclareField(m_lpParamNames[k], m_paramTypes[k], 255, 4);
    }
    for (int32_t k = 0; k < m_nParamCount; ++k) {
        const char* value = m_lpParamValues[k];
        switch (m_paramTypes[k]) {
            case 'C':
                packer->PutChar(value[0]);
                break;
            case 'F':
                // Conversion stops at the first character that does not fit: "12.5x" gives 12.5,
                // and text without a leading number gives 0.
                packer->PutDouble(std::strtod(value, nullptr));
                break;
            case 'I':
                packer->PutInt(PLEXA2::ParseConfigNumber(value));
                break;
            case 'S':
                packer->PutText(value);
                break;
            default:
                // Declared, but a type the record does not know gets no value.
                break;
        }
    }
    return packer->Finish();
}

Filler AllocateFiller(int32_t size, uint8_t value) {
    const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
    // Asks for at least one byte, because calloc may return null for a size of zero and callers
    // take null as out of memory. A pack_size of 0 thus gives a valid block and a body of length
    // 0.
    Filler filler(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
    if (filler != nullptr && bytes != 0 && value != 0) std::memset(filler.get(), value, bytes);
    return filler;
}

void CRequestBody::WriteInto(IEsbMessage* message) const {
    message->Field(plexa_layout::kTagBody)->PutBytes(m_data, m_size);
}

CRequestBody::~CRequestBody() {
    if (m_lpPacker != nullptr) m_lpPacker->Release();
}

bool CRequestBody::Prepare(CNorvClient* client, int32_t senderIndex, uint8_t fillerByte) {
    if (!PrepareFiller(client, senderIndex, fillerByte)) return false;
    TakePacker(client);
    return true;
}

bool CRequestBody::PrepareFiller(CNorvClient* client, int32_t senderIndex, uint8_t fillerByte) {
    m_filler = AllocateFiller(client->m_nPackSize, fillerByte);
    if (m_filler == nullptr) {
        norv_console::Print(client->m_lpDiagnostics,
                            "norvclient: sender %d cannot allocate a filler of pack_size %d bytes and ends\n",
                            senderIndex, client->m_nPackSize);
        return false;
    }
    m_data = m_filler.get();
    m_size = client->m_nPackSize;
    return true;
}

// Call it once per body, after PrepareFiller: a second call would overwrite the packer pointer
// without releasing the first. The packer is obtained even when there are no parameters; the
// filler then stays the body.
void CRequestBody::TakePacker(CNorvClient* client) {
    if (client->m_lpPackSvr != nullptr) m_lpPacker = client->m_lpPackSvr->NewPacker(2);
    if (client->m_nParamCount <= 0) return;
    if (m_lpPacker == nullptr) {
        // Once per client: every sender would say the same.
        if (!client->m_bPackerReported.exchange(true)) {
            norv_console::Print(client->m_lpDiagnostics,
                                "norvclient: no packer for the %d input parameters; the requests carry "
                                "the pack_size filler\n",
                                client->m_nParamCount);
        }
        return;
    }
    client->PackBody(m_lpPacker);
    // Read only after PackBody has finished the record; the filler stays allocated but is no
    // longer the body.
    m_data = m_lpPacker->Data();
    m_size = m_lpPacker->Size();
}
