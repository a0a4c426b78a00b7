#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <graphics/graphics.h>

#include "gs/Vertex.h"

namespace GS {

// A vertex list that its users fill and change directly, and a dynamic host vertex buffer
// of a fixed capacity that Update copies the list into.
class VertexBuffer : public std::vector<Vertex> {
public:
	// The host buffer holds `capacity` zero vertices until the first Update. Throws
	// std::runtime_error ("Failed to create vertex buffer.") when the host cannot make it,
	// and for a capacity of 0: the host has no empty buffers.
	explicit VertexBuffer(uint64_t capacity);
	// Copies the vertices into the list; they reach the host at the first Update.
	VertexBuffer(const Vertex *vertices, size_t count);
	virtual ~VertexBuffer();

	VertexBuffer(const VertexBuffer &) = delete;
	VertexBuffer &operator=(const VertexBuffer &) = delete;
	using std::vector<Vertex>::operator=;

	// With `flush`, copies the whole list into the host buffer and uploads it; an empty list
	// uploads nothing (the host keeps what it had). Throws std::runtime_error ("Too many
	// vertices in Vertex Buffer.") when the list outgrew the capacity; nothing is uploaded then.
	gs_vertbuffer_t *Update(bool flush = true);

	uint64_t Capacity() const { return m_capacity; }
	uint32_t Layers() const { return m_layers; }
	gs_vertbuffer_t *GetObject() const { return m_buffer; }

private:
	uint64_t m_capacity;
	uint32_t m_layers = Vertex::TextureLayers;
	gs_vertbuffer_t *m_buffer = nullptr;
};

} // namespace GS
