#pragma once

#include <GL/glew.h>

#include "vectormath.h"

// Compiles and links the two source files into a new program, printing the
// driver's logs; the handle comes back whatever the compiler and linker said.
GLuint loadShaders(const char *vertexPath, const char *fragmentPath);

// Each setter looks the uniform up by name in program and sets it on the
// program that is current: callers make program current first.
void shaderSetBool(GLuint program, const char *name, bool value);
void shaderSetInt(GLuint program, const char *name, GLint value);
void shaderSetFloat(GLuint program, const char *name, GLfloat value);
void shaderSetVec2(GLuint program, const char *name, const GLfloat *vector);
void shaderSet2f(GLuint program, const char *name, GLfloat x, GLfloat y);
void shaderSetVec3(GLuint program, const char *name, const Vec3 *vector);
void shaderSet3f(GLuint program, const char *name, GLfloat x, GLfloat y, GLfloat z);
void shaderSetVec4(GLuint program, const char *name, const GLfloat *vector);
void shaderSet4f(GLuint program, const char *name, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
void shaderSetMat2(GLuint program, const char *name, const GLfloat *matrix);
void shaderSetMat3(GLuint program, const char *name, const GLfloat *matrix);
void shaderSetMat4(GLuint program, const char *name, const Mat4 *matrix);
