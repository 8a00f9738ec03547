#version 330 core
// Writes the colour that the vertex stage worked out for the whole face: every
// face is one flat shade, so nothing is computed per pixel.

flat in vec3 faceColor;

out vec4 fragmentColor;

void main() {
    fragmentColor = vec4(faceColor, 1.0);
}
