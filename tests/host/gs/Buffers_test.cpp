// GS::VertexBuffer and GS::IndexBuffer: what the host holds after each step, and what it draws.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GsTestSupport.h"
#include "TestHost.h"
#include "gs/Effect.h"
#include "gs/IndexBuffer.h"
#include "gs/VertexBuffer.h"

namespace {

using GS::IndexBuffer;
using GS::Vertex;
using GS::VertexBuffer;

// A vertex whose every field tells its number.
Vertex Numbered(float n)
{
	// vec3_set fills all four lanes and puts 0 in w, so w is assigned after it. Numbered(2) gives
	// position (2, 2.25, 2.5, 2.75), and layer 3 of its texture coordinates is (2, 3, 4, 3.5), so
	// a swapped entry, layer or component shows up in a comparison.
	Vertex v;
	vec3_set(&v.position, n, n + 0.25f, n + 0.5f);
	v.position.w = n + 0.75f;
	vec3_set(&v.normal, -n, 1.0f, 2.0f);
	vec3_set(&v.tangent, 3.0f, -n, 4.0f);
	for (size_t layer = 0; layer < Vertex::TextureLayers; ++layer)
		vec4_set(&v.uv[layer], n, float(layer), n * 2, float(layer) + 0.5f);
	// The number lands in the low byte as long as it is below 256: Numbered(9) has colour
	// 0x01020309.
	v.color = 0x01020300u + static_cast<uint32_t>(n);
	return v;
}

bool SameVec(const vec3 &a, const vec3 &b)
{
	// Compares bits, not values: w takes part, and 0.0 differs from -0.0.
	return std::memcmp(&a, &b, sizeof(vec3)) == 0;
}

// Compares entry i of the host's arrays with a vertex, every field and layer.
void ExpectHostHolds(gs_vertbuffer_t *vb, size_t i, const Vertex &v)
{
	// The host returns a pointer to its own arrays, which are read below after the context is
	// left. The buffer must therefore stay alive, and no other thread may update it meanwhile.
	obs_enter_graphics();
	const gs_vb_data *host = gs_vertexbuffer_get_data(vb);
	obs_leave_graphics();
	EXPECT_TRUE(SameVec(host->points[i], v.position)) << "position " << i;
	EXPECT_TRUE(SameVec(host->normals[i], v.normal)) << "normal " << i;
	EXPECT_TRUE(SameVec(host->tangents[i], v.tangent)) << "tangent " << i;
	EXPECT_EQ(host->colors[i], v.color) << "colour " << i;
	// A failed ASSERT leaves only this helper, not the calling test. It keeps the loop from
	// indexing tvarray past the layers the host has.
	ASSERT_EQ(host->num_tex, Vertex::TextureLayers);
	for (size_t layer = 0; layer < Vertex::TextureLayers; ++layer) {
		// Four floats a vertex are the 16 bytes compared next; another width would make the index
		// i point at the wrong place.
		EXPECT_EQ(host->tvarray[layer].width, 4u);
		EXPECT_EQ(std::memcmp(&static_cast<const vec4 *>(host->tvarray[layer].array)[i], &v.uv[layer], 16), 0)
			<< "layer " << layer << " of " << i;
	}
}

size_t HostCount(gs_vertbuffer_t *vb)
{
	// This is the host's own count, which differs from the size of the list until an upload
	// succeeds.
	obs_enter_graphics();
	const size_t n = gs_vertexbuffer_get_data(vb)->num;
	obs_leave_graphics();
	return n;
}

std::vector<uint32_t> HostIndices(const IndexBuffer &ib)
{
	obs_enter_graphics();
	const auto *data = static_cast<const uint32_t *>(gs_indexbuffer_get_data(ib.GetObject()));
	std::vector<uint32_t> indices(data, data + gs_indexbuffer_get_num_indices(ib.GetObject()));
	// Reading the data as uint32_t is right only for this type, the host's 32-bit index.
	EXPECT_EQ(gs_indexbuffer_get_type(ib.GetObject()), GS_UNSIGNED_LONG);
	obs_leave_graphics();
	return indices;
}

// Number of pixels whose colour is exactly `rgba`.
size_t CountColour(const GsTest::Picture &picture, const uint8_t (&rgba)[4])
{
	// An empty picture also counts 0, so a test that expects 0 has to check the picture's size
	// first.
	size_t n = 0;
	for (size_t i = 0; i + 4 <= picture.rgba.size(); i += 4)
		n += std::memcmp(&picture.rgba[i], rgba, 4) == 0;
	return n;
}

} // namespace

TEST(VertexBufferTest, StartsWithCapacityZeroVertices)
{
	VertexBuffer vb(4);
	EXPECT_EQ(vb.Capacity(), 4u);
	EXPECT_EQ(vb.Layers(), 8u);
	EXPECT_TRUE(vb.empty());
	ASSERT_NE(vb.GetObject(), nullptr);
	// Two sizes are in play: the list is empty while the host's arrays already have room for all 4
	// vertices.
	EXPECT_EQ(HostCount(vb.GetObject()), 4u);
	for (size_t i = 0; i < 4; ++i)
		ExpectHostHolds(vb.GetObject(), i, Vertex{});
}

TEST(VertexBufferTest, UpdateCopiesEveryFieldAndCountsTheList)
{
	// One buffer goes through all the steps, and each step builds on what the last one left in the
	// list and in the host: 3 vertices, then 5, 4 and 0.
	VertexBuffer vb(4);
	for (int i = 0; i < 3; ++i)
		vb.push_back(Numbered(float(i + 1)));
	EXPECT_EQ(vb.Update(), vb.GetObject());
	EXPECT_EQ(HostCount(vb.GetObject()), 3u);
	for (size_t i = 0; i < 3; ++i)
		ExpectHostHolds(vb.GetObject(), i, vb[i]);

	// Without the flush flag nothing moves.
	vb[0] = Numbered(9);
	// List and host now differ on purpose: entry 0 is Numbered(9) in the list and Numbered(1) in
	// the host.
	EXPECT_EQ(vb.Update(false), vb.GetObject());
	ExpectHostHolds(vb.GetObject(), 0, Numbered(1));

	// Too many: refused, and the host keeps what it had.
	vb.push_back(Numbered(4));
	// The list now has 5 entries for a capacity of 4. Adding them is allowed; only the upload
	// checks the limit.
	vb.push_back(Numbered(5));
	try {
		vb.Update();
		ADD_FAILURE() << "no exception";
	} catch (const std::runtime_error &e) {
		EXPECT_STREQ(e.what(), "Too many vertices in Vertex Buffer.");
	}
	EXPECT_EQ(HostCount(vb.GetObject()), 3u);
	// Entry 0 of the list has been Numbered(9) since the step without a flush, so any copying done
	// before the size check would show here.
	ExpectHostHolds(vb.GetObject(), 0, Numbered(1));

	// Full capacity.
	vb.pop_back();
	// Dropping Numbered(5) leaves 9, 2, 3, 4, exactly the capacity.
	vb.Update();
	EXPECT_EQ(HostCount(vb.GetObject()), 4u);
	ExpectHostHolds(vb.GetObject(), 0, Numbered(9));
	ExpectHostHolds(vb.GetObject(), 3, Numbered(4));

	// An empty list uploads nothing and raises no host error.
	TestHost::Host::Get()->ClearLog();
	vb.clear();
	EXPECT_EQ(vb.Update(), vb.GetObject());
	// The count stays at the 4 of the last upload; it does not fall to 0 with the list.
	EXPECT_EQ(HostCount(vb.GetObject()), 4u);
	EXPECT_EQ(TestHost::Host::Get()->LogCount("failed"), 0u);
}

TEST(VertexBufferTest, FromAnArrayUploadsAtTheFirstUpdate)
{
	const std::vector<Vertex> source = {Numbered(1), Numbered(2)};
	VertexBuffer vb(source.data(), source.size());
	EXPECT_EQ(vb.Capacity(), 2u);
	ASSERT_EQ(vb.size(), 2u);
	EXPECT_EQ(std::memcmp(vb.data(), source.data(), sizeof(Vertex) * 2), 0);
	// The constructor fills only the list. The host's entry is still a default vertex until Update
	// runs.
	ExpectHostHolds(vb.GetObject(), 1, Vertex{});
	vb.Update();
	ExpectHostHolds(vb.GetObject(), 0, source[0]);
	ExpectHostHolds(vb.GetObject(), 1, source[1]);
}

TEST(VertexBufferTest, EmptyBufferIsRefused)
{
	EXPECT_THROW(VertexBuffer(0), std::runtime_error);
	EXPECT_THROW(VertexBuffer(nullptr, 0), std::runtime_error);
}

TEST(IndexBufferTest, HoldsCapacityIndicesAndUploadsTheList)
{
	IndexBuffer ib(6);
	EXPECT_EQ(ib.Capacity(), 6u);
	EXPECT_TRUE(ib.empty());
	// capacity() is the room reserved in the list, Capacity() the limit of the host's buffer.
	EXPECT_GE(ib.capacity(), 6u);
	EXPECT_EQ(HostIndices(ib), std::vector<uint32_t>(6, 0));

	const uint32_t *storage = ib.data();
	ib = GsTest::QuadIndices;
	EXPECT_EQ(ib.data(), storage) << "filling up to the capacity must not move the list";
	EXPECT_EQ(ib.Update(), ib.GetObject());
	EXPECT_EQ(HostIndices(ib), GsTest::QuadIndices);

	// A seventh index for a capacity of 6. The list may grow past the limit, and Update is what
	// refuses it.
	ib.push_back(7);
	try {
		ib.Update();
		ADD_FAILURE() << "no exception";
	} catch (const std::runtime_error &e) {
		EXPECT_STREQ(e.what(), "Too many indices in Index Buffer.");
	}
	EXPECT_EQ(HostIndices(ib), GsTest::QuadIndices);

	// A short list leaves index 0 in the remaining places, never stale or unset memory.
	ib = std::vector<uint32_t>{3, 2, 1};
	ib.Update();
	// The previous upload was 0, 1, 2, 2, 1, 3, so stale places would read 2, 1, 3. The index
	// count stays 6, unlike the vertex count, and the triangle 0, 0, 0 has no area.
	EXPECT_EQ(HostIndices(ib), (std::vector<uint32_t>{3, 2, 1, 0, 0, 0}));

	TestHost::Host::Get()->ClearLog();
	ib.clear();
	EXPECT_EQ(ib.Update(), ib.GetObject());
	// An empty list is not treated as a short one: the places are not zeroed, and the last upload
	// stays.
	EXPECT_EQ(HostIndices(ib), (std::vector<uint32_t>{3, 2, 1, 0, 0, 0}));
	EXPECT_EQ(TestHost::Host::Get()->LogCount("failed"), 0u);
}

TEST(IndexBufferTest, FromAnArrayAndEmpty)
{
	IndexBuffer ib(GsTest::QuadIndices.data(), GsTest::QuadIndices.size());
	EXPECT_EQ(std::vector<uint32_t>(ib.begin(), ib.end()), GsTest::QuadIndices);
	EXPECT_EQ(HostIndices(ib), std::vector<uint32_t>(6, 0));
	ib.Update();
	EXPECT_EQ(HostIndices(ib), GsTest::QuadIndices);

	EXPECT_THROW(IndexBuffer(0), std::runtime_error);
	EXPECT_THROW(IndexBuffer(nullptr, 0), std::runtime_error);
}

TEST(BuffersDraw, WhatIsUploadedIsWhatIsDrawn)
{
	GS::Effect effect(GS::Effect::FromMemory, GsTest::ProbeEffect);
	VertexBuffer vb(4);
	IndexBuffer ib(6);
	ib = GsTest::QuadIndices;

	const uint8_t red[4] = {255, 0, 0, 255};
	auto solidRed = [&] { effect.GetParameterByName("color").SetFloat4(1, 0, 0, 1); };

	// Before any update the host holds four zero vertices: nothing visible.
	GsTest::Picture picture = GsTest::DrawBuffers(effect, "Solid", vb.Update(false), ib.Update(), 32, 32, solidRed);
	// Without this check an empty picture would pass the count of 0 below.
	ASSERT_EQ(picture.rgba.size(), 32u * 32 * 4);
	EXPECT_EQ(CountColour(picture, red), 0u);

	// Assigned through the std::vector base here and on the object itself further down, so both
	// ways of filling the list reach the host.
	static_cast<std::vector<Vertex> &>(vb) = GsTest::Quad(0, 0, 16, 8);
	picture = GsTest::DrawBuffers(effect, "Solid", vb.Update(), ib.Update(), 32, 32, solidRed);
	EXPECT_EQ(CountColour(picture, red), 16u * 8);
	// Pixel (15, 7) is the last one inside the 16 by 8 rectangle, and (16, 8) is the first one
	// past its corner.
	EXPECT_EQ(std::memcmp(picture.At(15, 7), red, 4), 0);
	EXPECT_NE(std::memcmp(picture.At(16, 8), red, 4), 0);

	// Moved: the next update carries the new positions.
	vb = GsTest::Quad(8, 16, 32, 32);
	picture = GsTest::DrawBuffers(effect, "Solid", vb.Update(), ib.Update(), 32, 32, solidRed);
	// The rectangle is 32 - 8 = 24 wide and 32 - 16 = 16 high.
	EXPECT_EQ(CountColour(picture, red), 24u * 16);
	EXPECT_NE(std::memcmp(picture.At(0, 0), red, 4), 0);
	EXPECT_EQ(std::memcmp(picture.At(8, 16), red, 4), 0);

	// Texture set 7 and the colour reach the shader as stored.
	for (Vertex &v : vb) {
		vec4_set(&v.uv[7], 0.0f, 1.0f, 1.0f, 1.0f);
		v.color = 0xFF00FFFFu; // bytes FF FF 00 FF: yellow
	}
	// This technique reads no colour parameter, so the callback has nothing to set.
	picture = GsTest::DrawBuffers(effect, "Uv7", vb.Update(), ib.Update(), 32, 32, [] {});
	const uint8_t cyan[4] = {0, 255, 255, 255};
	EXPECT_EQ(CountColour(picture, cyan), 24u * 16);
	picture = GsTest::DrawBuffers(effect, "VertexColor", vb.Update(), ib.Update(), 32, 32, [] {});
	const uint8_t yellow[4] = {255, 255, 0, 255};
	EXPECT_EQ(CountColour(picture, yellow), 24u * 16);
}

TEST(BuffersLifetime, MadeUpdatedAndReleasedOnAnyThread)
{
	TestHost::Host::Get()->ClearLog();
	// Outside the context, inside it (nested), and on a thread of their own.
	{
		VertexBuffer vb(3);
		IndexBuffer ib(3);
		vb.assign(3, Numbered(1));
		ib.assign({0, 1, 2});
		vb.Update();
		ib.Update();
	}
	// The host lets a thread enter a context it already holds. The inner braces end the buffers'
	// lives before the context is left, so their release is nested too.
	obs_enter_graphics();
	{
		auto vb = std::make_shared<VertexBuffer>(2);
		auto ib = std::make_shared<IndexBuffer>(2);
		vb->assign(2, Numbered(2));
		ib->assign({1, 0});
		vb->Update();
		ib->Update();
	}
	obs_leave_graphics();
	std::thread worker([] {
		for (int round = 0; round < 20; ++round) {
			VertexBuffer vb(64);
			IndexBuffer ib(96);
			vb.assign(64, Numbered(float(round)));
			ib.assign(96, 5);
			vb.Update();
			ib.Update();
		}
	});
	// Joining first means that every release on the worker is over before the log is counted.
	worker.join();
	EXPECT_EQ(TestHost::Host::Get()->LogCount("not in a graphics context"), 0u);
	EXPECT_EQ(TestHost::Host::Get()->LogCount("failed"), 0u);
}
