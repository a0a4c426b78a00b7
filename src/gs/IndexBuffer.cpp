#include "gs/IndexBuffer.h"

#include <cstring>
#include <stdexcept>

#include "gs/GraphicsContext.h"

namespace GS {

// As with vertex buffers, the host gets its own copy of a zeroed array (GS_DUP_BUFFER) and
// frees it with the buffer; Update writes into that copy and flushes it.
IndexBuffer::IndexBuffer(uint64_t capacity) : m_capacity(capacity)
{
	if (capacity == 0)
		throw std::runtime_error("Failed to create index buffer.");
	reserve(capacity);

	std::vector<uint32_t> zeros(static_cast<size_t>(capacity), 0);
	{
		GraphicsContext context;
		m_buffer = gs_indexbuffer_create(GS_UNSIGNED_LONG, zeros.data(), zeros.size(),
						 GS_DYNAMIC | GS_DUP_BUFFER);
	}
	if (!m_buffer)
		throw std::runtime_error("Failed to create index buffer.");
}

IndexBuffer::IndexBuffer(const uint32_t *indices, size_t count) : IndexBuffer(static_cast<uint64_t>(count))
{
	assign(indices, indices + count);
}

IndexBuffer::~IndexBuffer()
{
	if (!m_buffer)
		return;
	GraphicsContext context;
	gs_indexbuffer_destroy(m_buffer);
}

gs_indexbuffer_t *IndexBuffer::Update()
{
	if (size() > m_capacity)
		throw std::runtime_error("Too many indices in Index Buffer.");
	if (empty())
		return m_buffer;

	GraphicsContext context;
	auto *host = static_cast<uint32_t *>(gs_indexbuffer_get_data(m_buffer));
	const size_t capacity = static_cast<size_t>(m_capacity);
	std::memcpy(host, data(), size() * sizeof(uint32_t));
	std::memset(host + size(), 0, (capacity - size()) * sizeof(uint32_t));
	gs_indexbuffer_flush(m_buffer);
	return m_buffer;
}

} // namespace GS
