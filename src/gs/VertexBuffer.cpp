#include "gs/VertexBuffer.h"

#include <stdexcept>

#include "gs/GraphicsContext.h"

namespace GS {

// The host buffer is created with GS_DUP_BUFFER from a zeroed record that lives only for the
// call: the host keeps its own copy of the arrays, owns it and frees it with the buffer. Update
// writes straight into that copy, so nothing is allocated after construction and no memory is
// shared between this object and the host.
VertexBuffer::VertexBuffer(uint64_t capacity) : m_capacity(capacity)
{
	if (capacity == 0)
		throw std::runtime_error("Failed to create vertex buffer.");
	reserve(capacity);

	// Value-initialised, so all zero.
	const size_t count = static_cast<size_t>(capacity);
	std::vector<vec3> points(count), normals(count), tangents(count);
	std::vector<uint32_t> colors(count);
	std::vector<vec4> layers[Vertex::TextureLayers];
	gs_tvertarray descriptors[Vertex::TextureLayers];
	for (size_t i = 0; i < Vertex::TextureLayers; ++i) {
		layers[i].resize(count);
		descriptors[i].width = 4;
		descriptors[i].array = layers[i].data();
	}

	gs_vb_data record{};
	record.num = count;
	record.points = points.data();
	record.normals = normals.data();
	record.tangents = tangents.data();
	record.colors = colors.data();
	record.num_tex = m_layers;
	record.tvarray = descriptors;

	{
		GraphicsContext context;
		m_buffer = gs_vertexbuffer_create(&record, GS_DYNAMIC | GS_DUP_BUFFER);
	}
	if (!m_buffer)
		throw std::runtime_error("Failed to create vertex buffer.");
}

VertexBuffer::VertexBuffer(const Vertex *vertices, size_t count) : VertexBuffer(static_cast<uint64_t>(count))
{
	assign(vertices, vertices + count);
}

VertexBuffer::~VertexBuffer()
{
	if (!m_buffer)
		return;
	GraphicsContext context;
	gs_vertexbuffer_destroy(m_buffer);
}

gs_vertbuffer_t *VertexBuffer::Update(bool flush)
{
	if (!flush)
		return m_buffer;
	if (size() > m_capacity)
		throw std::runtime_error("Too many vertices in Vertex Buffer.");
	// An empty upload would be an error in the host; a buffer is never empty.
	if (empty())
		return m_buffer;

	GraphicsContext context;
	gs_vb_data *host = gs_vertexbuffer_get_data(m_buffer);
	const Vertex *source = data();
	const size_t count = size();
	for (size_t i = 0; i < count; ++i) {
		const Vertex &v = source[i];
		host->points[i] = v.position;
		host->normals[i] = v.normal;
		host->tangents[i] = v.tangent;
		host->colors[i] = v.color;
		for (size_t layer = 0; layer < Vertex::TextureLayers; ++layer)
			static_cast<vec4 *>(host->tvarray[layer].array)[i] = v.uv[layer];
	}
	host->num_tex = m_layers;
	host->num = count;
	gs_vertexbuffer_flush(m_buffer);
	return m_buffer;
}

} // namespace GS
