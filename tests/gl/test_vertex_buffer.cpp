// The vertex buffer in a real context: its name, binding, size, usage and bytes.
#include <gtest/gtest.h>

#include "initialization.h"

#include <vector>

TEST(VertexBuffer, HoldsTheFirstThousandFloatsBoundAsArrayBuffer) {
    // More data than the buffer takes: only the first 1000 floats are copied.
    std::vector<float> data(1200);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<float>(i) * 0.25f - 7.0f;
    }

    GLuint vertexBuffer = 0;
    initializeVertexBuffer(&vertexBuffer, data.data());

    ASSERT_NE(vertexBuffer, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), vertexBuffer);

    GLint size = 0;
    GLint usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(size, 4000);
    EXPECT_EQ(usage, GL_STATIC_DRAW);

    std::vector<float> stored(1000);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 4000, stored.data());
    EXPECT_EQ(stored, std::vector<float>(data.begin(), data.begin() + 1000));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glDeleteBuffers(1, &vertexBuffer);
}
