#version 330 core
// Draws a regular icosahedron on the camera's line of sight and lights it one
// flat face at a time. The program hands over 60 vertices that all sit at
// (0, 0, 0), three for each of the icosahedron's 20 faces, so every vertex takes
// its corner from the tables below by its index and adds the position it was
// given on top. Each vertex also works out the lit colour of its whole face,
// from the face's three corners, so the three vertices of a face agree on it
// and the fragment stage only has to write it.

layout(location = 0) in vec3 position;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;

uniform vec3 objectColor;
uniform vec3 lightColor;
uniform vec3 lightPos;
uniform vec3 viewPos;

flat out vec3 faceColor;

const float ambientStrength = 0.25;
const float diffuseStrength = 0.9;
const float specularStrength = 0.4;
const float shininess = 32.0;

// Corners (0, +-1, +-phi) and their cyclic permutations, |corner| = 1.9021130.
const vec3 corners[12] = vec3[12](
    vec3(-1.0, 1.618034, 0.0), vec3(1.0, 1.618034, 0.0),
    vec3(-1.0, -1.618034, 0.0), vec3(1.0, -1.618034, 0.0),
    vec3(0.0, -1.0, 1.618034), vec3(0.0, 1.0, 1.618034),
    vec3(0.0, -1.0, -1.618034), vec3(0.0, 1.0, -1.618034),
    vec3(1.618034, 0.0, -1.0), vec3(1.618034, 0.0, 1.0),
    vec3(-1.618034, 0.0, -1.0), vec3(-1.618034, 0.0, 1.0));

// Three corners per face, counter-clockwise seen from outside.
const int faces[60] = int[60](
    0, 11, 5,   0, 5, 1,    0, 1, 7,    0, 7, 10,   0, 10, 11,
    1, 5, 9,    5, 11, 4,   11, 10, 2,  10, 7, 6,   7, 1, 8,
    3, 9, 4,    3, 4, 2,    3, 2, 6,    3, 6, 8,    3, 8, 9,
    4, 9, 5,    2, 4, 11,   6, 2, 10,   8, 6, 7,    9, 8, 1);

// Set back behind the origin, away from the light at (1, 1, 1), so that the
// light falls on most of the faces the camera at (0, 0, 5) sees.
const vec3 centre = vec3(0.0, 0.0, -2.0);
const float circumradius = 2.1;

// A turn of -0.4 radians about y, then -0.35 about x, so that no corner points
// straight at the camera and more faces show.
const mat3 turn = mat3(1.0, 0.0, 0.0, 0.0, 0.9393727, -0.3428978, 0.0, 0.3428978, 0.9393727)
                * mat3(0.9210610, 0.0, 0.3894183, 0.0, 1.0, 0.0, -0.3894183, 0.0, 0.9210610);

vec3 corner(int slot) {
    return centre + turn * corners[faces[slot]] * (circumradius / 1.9021130);
}

vec4 worldCorner(int slot) {
    return model * vec4(position + corner(slot), 1.0);
}

// The face's normal comes from its corners, counter-clockwise seen from
// outside; the light and viewer directions are taken at the face's centre.
vec3 lightFace(vec3 a, vec3 b, vec3 c) {
    vec3 normal = normalize(cross(b - a, c - a));
    vec3 faceCentre = (a + b + c) / 3.0;
    vec3 toLight = normalize(lightPos - faceCentre);
    vec3 toViewer = normalize(viewPos - faceCentre);

    float diffuse = max(dot(normal, toLight), 0.0);
    float specular = pow(max(dot(toViewer, reflect(-toLight, normal)), 0.0), shininess);
    // Capping the sum rather than the colour keeps every shade in the object
    // colour's hue: no channel saturates on its own.
    float light = min(ambientStrength + diffuseStrength * diffuse + specularStrength * specular, 1.0);
    return light * lightColor * objectColor;
}

void main() {
    int first = gl_VertexID - gl_VertexID % 3;
    faceColor = lightFace(worldCorner(first).xyz, worldCorner(first + 1).xyz,
                          worldCorner(first + 2).xyz);
    gl_Position = projection * view * worldCorner(gl_VertexID);
}
