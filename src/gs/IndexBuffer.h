#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <graphics/graphics.h>

namespace GS {

// A list of 32-bit indices that its users fill, and a dynamic host index buffer that always
// holds `capacity` indices. Users fill the list with exactly the capacity before drawing.
class IndexBuffer : public std::vector<uint32_t> {
public:
	// The host buffer holds `capacity` zero indices until the first Update. Throws
	// std::runtime_error ("Failed to create index buffer.") when the host cannot make it,
	// and for a capacity of 0: the host has no empty buffers.
	explicit IndexBuffer(uint64_t capacity);
	// Copies the indices into the list; they reach the host at the first Update.
	IndexBuffer(const uint32_t *indices, size_t count);
	virtual ~IndexBuffer();

	IndexBuffer(const IndexBuffer &) = delete;
	IndexBuffer &operator=(const IndexBuffer &) = delete;
	using std::vector<uint32_t>::operator=;

	// Uploads the list; positions past a shorter list get index 0, and an empty list uploads
	// nothing. Throws std::runtime_error ("Too many indices in Index Buffer.") when the list
	// outgrew the capacity; nothing is uploaded then.
	gs_indexbuffer_t *Update();

	uint64_t Capacity() const { return m_capacity; }
	gs_indexbuffer_t *GetObject() const { return m_buffer; }

private:
	uint64_t m_capacity;
	gs_indexbuffer_t *m_buffer = nullptr;
};

} // namespace GS
