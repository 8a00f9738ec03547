// Korvale's picture at the least cost a GLFW program can give it: the same
// window, context, shader files, vertex buffer, matrices and uniform values,
// with everything that does not change between frames done once before the
// first. A frame is clear, draw, swap, poll, the viewport rule and the exit
// test. Run it from the repository root, where it finds the shaders.
// Korvale's own code starts it (initializeWindowSystem: window, context, entry
// points, clear colour, viewport rule), gives it the scene's constants, fits
// its viewport to the window's scale, tests the keys and tears it down, so
// that a frame compares like with like at any scale.

#include <GL/glew.h>

#include "initialization.h"
#include "main.h"
#include "vectormath.h"
#include "viewport.h"

#include <cstdio>
#include <cstdlib>

// The whole file with a NUL after it, or null.
static char *readFile(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    rewind(file);
    char *text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (text != nullptr) {
        text[fread(text, 1, static_cast<size_t>(length), file)] = '\0';
    }
    fclose(file);
    return text;
}

static GLuint compileShader(GLenum type, const char *path) {
    char *text = readFile(path);
    if (text == nullptr) {
        fprintf(stderr, "Cannot read [%s].\n", path);
        exit(1);
    }
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    free(text);
    return shader;
}

static GLuint buildProgram() {
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, "src/shader.vert");
    const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, "src/shader.frag");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    glDetachShader(program, vertexShader);
    glDetachShader(program, fragmentShader);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return program;
}

// Korvale sets these every frame, each looked up by name; their values never change.
static void setUniforms(GLuint program) {
    const Mat4 projection = mat4Perspective(fieldOfView, windowAspectRatio, nearPlane, farPlane);
    const Vec3 cameraPosition = cameraEye;
    const Mat4 view = mat4LookAt(cameraPosition, cameraCentre, cameraUp);
    const Mat4 model = mat4Identity();
    glUniformMatrix4fv(glGetUniformLocation(program, "projection"), 1, GL_FALSE, projection.m);
    glUniform3f(glGetUniformLocation(program, "objectColor"), objectColour.x, objectColour.y,
                objectColour.z);
    glUniform3f(glGetUniformLocation(program, "lightColor"), lightColour.x, lightColour.y,
                lightColour.z);
    glUniform3f(glGetUniformLocation(program, "lightPos"), lightPosition.x, lightPosition.y,
                lightPosition.z);
    glUniform3fv(glGetUniformLocation(program, "viewPos"), 1, &cameraPosition.x);
    glUniformMatrix4fv(glGetUniformLocation(program, "view"), 1, GL_FALSE, view.m);
    glUniformMatrix4fv(glGetUniformLocation(program, "model"), 1, GL_FALSE, model.m);
}

int main() {
    GLFWwindow *referenceWindow = nullptr;
    initializeWindowSystem(&referenceWindow);
    if (referenceWindow == nullptr || glfwGetCurrentContext() != referenceWindow) {
        return exitStartFailed;
    }

    GLuint vertexArray;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glEnable(GL_DEPTH_TEST);

    const GLuint program = buildProgram();
    glUseProgram(program);
    setUniforms(program);

    // Korvale's buffer, of zero floats, of which the draw reads 60 vertices.
    static const float vertexData[vertexDataLength] = {};
    GLuint vertexBuffer;
    glGenBuffers(1, &vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertexData, vertexData, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);

    do {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, 60);
        glfwSwapBuffers(referenceWindow);
        glfwPollEvents();
        updateViewport();
    } while (!shouldTerminate(referenceWindow));

    terminateProgram(&vertexBuffer, &vertexArray, program);
    return 0;
}
