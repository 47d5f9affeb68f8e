// The points of the page as lit spheres: one camera-facing square per point,
// drawn instanced, on which the fragment shader intersects the eye ray with
// the sphere and writes the hit's own depth, so spheres cut each other as
// solids do. The outcome goes to <html data-status>: "ok: ..." once a frame
// is drawn, "error: ..." otherwise; the viewer's settings (point size,
// background, camera) are kept in data- attributes of <html> as well, so
// that what the controls did can be read from the page.
"use strict";

(function () {
  const statusLine = document.getElementById("status");

  function setStatus(text, failed) {
    document.documentElement.setAttribute("data-status", text);
    statusLine.textContent = text;
    statusLine.className = failed ? "error" : "";
    // A page that cannot draw says so where the points would be.
    const loading = document.getElementById("loading");
    if (failed && loading) { loading.textContent = text; loading.classList.remove("done"); }
  }

  window.addEventListener("error", (event) => setStatus("error: " + event.message, true));

  const VERTEX_SHADER = `#version 300 es
in vec2 corner;
in vec3 cell;    // the point's position as fractions of the bounding box
in vec3 colour;
uniform vec3 boxMin;
uniform vec3 boxExtent;
uniform mat4 view;
uniform mat4 projection;
uniform float radius;
flat out vec3 centre;
flat out vec3 baseColour;
out vec3 onQuad;
void main() {
  centre = (view * vec4(boxMin + cell * boxExtent, 1.0)).xyz;
  baseColour = colour;
  float d2 = dot(centre, centre);
  if (d2 <= radius * radius) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);  // the eye is inside: clipped away
    return;
  }
  // The square faces the eye and is as large as the sphere's silhouette
  // cone is wide at the centre's distance.
  vec3 w = centre * inversesqrt(d2);
  vec3 u = normalize(cross(w, abs(w.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0)));
  vec3 v = cross(u, w);
  float halfSize = radius * sqrt(d2 / (d2 - radius * radius));
  onQuad = centre + (corner.x * u + corner.y * v) * halfSize;
  gl_Position = projection * vec4(onQuad, 1.0);
}`;

  const FRAGMENT_SHADER = `#version 300 es
precision highp float;
flat in vec3 centre;
flat in vec3 baseColour;
in vec3 onQuad;
uniform mat4 projection;
uniform float radius;
uniform vec3 light;
out vec4 fragColour;
void main() {
  vec3 dir = normalize(onQuad);
  float along = dot(dir, centre);
  // Squared distance of the ray from the centre, formed as a vector so
  // that small spheres far away keep their precision.
  vec3 off = centre - dir * along;
  float h = radius * radius - dot(off, off);
  if (h < 0.0) discard;
  vec3 hit = dir * (along - sqrt(h));
  vec3 n = (hit - centre) / radius;
  vec4 clip = projection * vec4(hit, 1.0);
  gl_FragDepth = 0.5 * clip.z / clip.w + 0.5;
  vec3 albedo = pow(baseColour, vec3(2.2));
  float diffuse = max(dot(n, light), 0.0);
  float rim = 1.0 - max(dot(n, -dir), 0.0);
  float specular = pow(max(dot(n, normalize(light - dir)), 0.0), 48.0);
  vec3 linear = albedo * (0.12 + 0.88 * diffuse) * (1.0 - 0.35 * rim) + 0.18 * specular;
  fragColour = vec4(pow(linear, vec3(1.0 / 2.2)), 1.0);
}`;

  // The page's backgrounds, as the canvas clears to them (the body's own
  // colour, set by the stylesheet, matches).
  const BACKGROUNDS = { dark: [30, 32, 38], light: [236, 237, 241] };

  function decodeBase64(text) {
    const bytes = atob(text);
    const out = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; ++i) out[i] = bytes.charCodeAt(i);
    return out;
  }

  function compile(gl, type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
      throw new Error("shader: " + gl.getShaderInfoLog(shader));
    return shader;
  }

  function link(gl) {
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
      throw new Error("program: " + gl.getProgramInfoLog(program));
    return program;
  }

  // Small vector and matrix helpers; matrices are column-major Float32Arrays.
  const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const normalize = (a) => { const l = Math.hypot(a[0], a[1], a[2]); return [a[0] / l, a[1] / l, a[2] / l]; };

  function lookAt(eye, target, up) {
    const f = normalize(sub(target, eye));
    const r = normalize(cross(f, up));
    const u = cross(r, f);
    return new Float32Array([r[0], u[0], -f[0], 0, r[1], u[1], -f[1], 0, r[2], u[2], -f[2], 0,
                             -dot(r, eye), -dot(u, eye), dot(f, eye), 1]);
  }

  function perspective(fovY, aspect, near, far) {
    const f = 1 / Math.tan(fovY / 2);
    return new Float32Array([f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1,
                             0, 0, 2 * far * near / (near - far), 0]);
  }

  function describe(scene) {
    const extent = [0, 1, 2].map((i) => scene.max[i] - scene.min[i]);
    const step = Math.max(...extent) / 65535;
    const radii = [...new Set(scene.runs.map((run) => run[1]))];
    const total = scene.total || scene.count;
    const held = total > scene.count
      ? scene.count.toLocaleString("en") + " of " + total.toLocaleString("en") +
        " points, an evenly spread subset (kxrun --html-points N sets how many; --shell keeps only the spheres that can be seen)"
      : scene.count.toLocaleString("en") + " points";
    document.getElementById("summary").textContent = held +
      (radii.length === 1 ? ", spheres of radius " + radii[0] : radii.length > 1 ? ", " + radii.length + " sphere radii" : "");
    document.getElementById("quantisation").textContent =
      "Positions are stored as 16-bit integers per axis over the bounding box (steps of at most " +
      step.toPrecision(3) + " units, each coordinate within half a step), colours as 8 bits per channel.";
    return extent;
  }

  // Orbit camera about a target, z up: turn with azimuth and elevation,
  // zoom with the distance, pan by moving the target in the view plane.
  function makeCamera(scene, extent, aspect) {
    const centre = [0, 1, 2].map((i) => scene.min[i] + extent[i] / 2);
    const bound = Math.max(Math.hypot(extent[0], extent[1], extent[2]) / 2 + scene.maxRadius, 1e-6);
    const fovY = 35 * Math.PI / 180;
    // Far enough for the box's sphere to fit the narrower side; a fractal
    // fills its box's corners little, so a little less is still framed.
    const narrower = Math.min(fovY, 2 * Math.atan(Math.tan(fovY / 2) * aspect));
    const home = { azimuth: 40 * Math.PI / 180, elevation: 28 * Math.PI / 180,
                   distance: 0.85 * bound / Math.sin(narrower / 2), target: centre };
    const camera = { fovY, bound };
    camera.reset = () => Object.assign(camera, home, { target: home.target.slice() });
    camera.eye = () => {
      const c = Math.cos(camera.elevation);
      const toward = [c * Math.cos(camera.azimuth), c * Math.sin(camera.azimuth), Math.sin(camera.elevation)];
      return [0, 1, 2].map((i) => camera.target[i] + camera.distance * toward[i]);
    };
    camera.reset();
    return camera;
  }

  function makeRenderer(gl, scene) {
    const program = link(gl);
    const loc = (name) => gl.getUniformLocation(program, name);
    const attrib = (name) => gl.getAttribLocation(program, name);
    const vao = gl.createVertexArray();
    gl.bindVertexArray(vao);
    const cornerBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, cornerBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(attrib("corner"));
    gl.vertexAttribPointer(attrib("corner"), 2, gl.FLOAT, false, 0, 0);
    const cellBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, cellBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Uint16Array(decodeBase64(scene.positions).buffer), gl.STATIC_DRAW);
    const colourBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, colourBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, decodeBase64(scene.colours), gl.STATIC_DRAW);
    for (const name of ["cell", "colour"]) {
      gl.enableVertexAttribArray(attrib(name));
      gl.vertexAttribDivisor(attrib(name), 1);
    }
    const light = normalize([-0.45, 0.65, 0.62]);

    return function draw(camera, settings, width, height) {
      gl.viewport(0, 0, width, height);
      const bg = BACKGROUNDS[settings.background];
      gl.clearColor(bg[0] / 255, bg[1] / 255, bg[2] / 255, 1);
      gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
      if (scene.count === 0) return;
      const near = Math.max(camera.distance - camera.bound, camera.distance * 0.01);
      const far = camera.distance + camera.bound;
      gl.useProgram(program);
      gl.bindVertexArray(vao);
      gl.enable(gl.DEPTH_TEST);
      gl.uniform3fv(loc("boxMin"), scene.min);
      gl.uniform3fv(loc("boxExtent"), [0, 1, 2].map((i) => scene.max[i] - scene.min[i]));
      gl.uniformMatrix4fv(loc("view"), false, lookAt(camera.eye(), camera.target, [0, 0, 1]));
      gl.uniformMatrix4fv(loc("projection"), false, perspective(camera.fovY, width / height, near, far));
      gl.uniform3fv(loc("light"), light);
      // WebGL2 has no first-instance argument: each run of one radius
      // points the per-point attributes at its own first point.
      let first = 0;
      for (const [count, radius] of scene.runs) {
        gl.uniform1f(loc("radius"), radius * settings.pointScale);
        gl.bindBuffer(gl.ARRAY_BUFFER, cellBuffer);
        gl.vertexAttribPointer(attrib("cell"), 3, gl.UNSIGNED_SHORT, true, 6, first * 6);
        gl.bindBuffer(gl.ARRAY_BUFFER, colourBuffer);
        gl.vertexAttribPointer(attrib("colour"), 3, gl.UNSIGNED_BYTE, true, 3, first * 3);
        gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, count);
        first += count;
      }
    };
  }

  // Mouse, pen and touch through pointer events: one pointer turns (or
  // moves, with the right button or shift), two pinch and move.
  function bindControls(canvas, camera, redraw, actions) {
    const pointers = new Map();
    const pan = (dx, dy) => {
      const scale = 2 * camera.distance * Math.tan(camera.fovY / 2) / canvas.clientHeight;
      const f = normalize(sub(camera.target, camera.eye()));
      const r = normalize(cross(f, [0, 0, 1]));
      const u = cross(r, f);
      for (let i = 0; i < 3; ++i) camera.target[i] += (-dx * r[i] + dy * u[i]) * scale;
    };
    const zoom = (factor) => { camera.distance = Math.min(Math.max(camera.distance * factor, camera.bound * 1e-3), camera.bound * 1e3); };
    const spread = () => { const [a, b] = [...pointers.values()]; return Math.hypot(a.x - b.x, a.y - b.y); };
    const middle = () => { const [a, b] = [...pointers.values()]; return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }; };
    let last = null;

    canvas.addEventListener("pointerdown", (e) => {
      // A pointer the browser does not know (a synthetic one) cannot be
      // captured; the drag still works while it stays over the canvas.
      try { canvas.setPointerCapture(e.pointerId); } catch (ignored) { /* see above */ }
      pointers.set(e.pointerId, { x: e.clientX, y: e.clientY, pan: e.button === 2 || e.shiftKey });
      canvas.classList.add("dragging");
      last = pointers.size === 2 ? { spread: spread(), middle: middle() } : null;
    });
    canvas.addEventListener("pointermove", (e) => {
      const p = pointers.get(e.pointerId);
      if (!p) return;
      const dx = e.clientX - p.x, dy = e.clientY - p.y;
      p.x = e.clientX; p.y = e.clientY;
      if (pointers.size === 1) {
        if (p.pan || e.shiftKey) pan(dx, dy);
        else {
          camera.azimuth -= dx * 0.008;
          camera.elevation = Math.min(Math.max(camera.elevation + dy * 0.008, -1.55), 1.55);
        }
      } else if (pointers.size === 2 && last) {
        const now = { spread: spread(), middle: middle() };
        if (now.spread > 0) zoom(last.spread / now.spread);
        pan(now.middle.x - last.middle.x, now.middle.y - last.middle.y);
        last = now;
      }
      redraw();
    });
    const release = (e) => {
      pointers.delete(e.pointerId);
      if (pointers.size === 0) canvas.classList.remove("dragging");
      last = pointers.size === 2 ? { spread: spread(), middle: middle() } : null;
    };
    canvas.addEventListener("pointerup", release);
    canvas.addEventListener("pointercancel", release);
    canvas.addEventListener("contextmenu", (e) => e.preventDefault());
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      const lines = e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? 400 : 1;
      zoom(Math.exp(e.deltaY * lines * 0.0015));
      redraw();
    }, { passive: false });
    canvas.addEventListener("dblclick", actions.reset);
    const keys = {
      p: () => document.getElementById("panel").classList.toggle("hidden"),
      r: actions.reset, b: actions.toggleBackground, s: actions.screenshot, "?": actions.toggleHelp,
      "+": () => actions.growPoints(1), "=": () => actions.growPoints(1), "-": () => actions.growPoints(-1),
      Escape: () => document.getElementById("help").classList.add("hidden"),
    };
    window.addEventListener("keydown", (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey || e.target instanceof HTMLInputElement) return;
      const act = keys[e.key.length === 1 ? e.key.toLowerCase() : e.key];
      if (act) { e.preventDefault(); act(); }
    });
  }

  // The panel's controls and the keys share these. The point size is a
  // factor of 2^step on every radius; `frame` draws at once, so that the
  // screenshot reads the canvas before the browser clears it.
  function makeActions(camera, settings, redraw, frame) {
    const html = document.documentElement;
    const slider = document.getElementById("point-size");
    const backgroundButton = document.getElementById("background");
    const show = () => {
      html.classList.toggle("light", settings.background === "light");
      backgroundButton.textContent = settings.background === "light" ? "Dark background" : "Light background";
      slider.value = String(settings.pointStep);
      html.dataset.pointScale = String(settings.pointScale);
      html.dataset.background = settings.background;
    };
    const actions = {
      reset: () => { camera.reset(); redraw(); },
      setPointStep: (step) => {
        settings.pointStep = Math.min(Math.max(step, Number(slider.min)), Number(slider.max));
        settings.pointScale = Math.pow(2, settings.pointStep);
        show();
        redraw();
      },
      growPoints: (sign) => actions.setPointStep(settings.pointStep + sign * Number(slider.step)),
      toggleBackground: () => {
        settings.background = settings.background === "dark" ? "light" : "dark";
        show();
        redraw();
      },
      toggleHelp: () => document.getElementById("help").classList.toggle("hidden"),
      screenshot: () => {
        frame();
        const link = document.createElement("a");
        link.download = (document.title || "points").replace(/[^\w.-]+/g, "_") + ".png";
        link.href = document.getElementById("view").toDataURL("image/png");
        link.click();
      },
    };
    slider.addEventListener("input", () => actions.setPointStep(Number(slider.value)));
    backgroundButton.addEventListener("click", actions.toggleBackground);
    document.getElementById("reset").addEventListener("click", actions.reset);
    document.getElementById("screenshot").addEventListener("click", actions.screenshot);
    document.getElementById("help-button").addEventListener("click", actions.toggleHelp);
    show();
    return actions;
  }

  function main() {
    const scene = JSON.parse(document.getElementById("scene").textContent);
    const extent = describe(scene);
    if (location.hash === "#hide-panel") document.getElementById("panel").classList.add("hidden");
    const canvas = document.getElementById("view");
    const gl = canvas.getContext("webgl2", { antialias: true });
    if (!gl) throw new Error("this browser offers no WebGL 2");
    canvas.addEventListener("webglcontextlost", () => setStatus("error: the WebGL context was lost", true));
    const draw = makeRenderer(gl, scene);
    const camera = makeCamera(scene, extent, canvas.clientWidth / Math.max(1, canvas.clientHeight));
    const settings = { pointStep: 0, pointScale: 1, background: "dark" };
    let pending = false;
    const frame = () => {
      pending = false;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
      const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
      draw(camera, settings, width, height);
    };
    // Every change of the view asks for a frame, and says where the camera is now.
    const redraw = () => {
      document.documentElement.dataset.camera = [camera.azimuth, camera.elevation, camera.distance,
        ...camera.target].map((v) => v.toPrecision(6)).join(",");
      if (!pending) { pending = true; requestAnimationFrame(frame); }
    };
    bindControls(canvas, camera, redraw, makeActions(camera, settings, redraw, frame));
    window.addEventListener("resize", redraw);
    redraw();
    frame();
    document.getElementById("loading").classList.add("done");
    const glError = gl.getError();
    if (glError !== gl.NO_ERROR) throw new Error("WebGL error " + glError + " while drawing");
    setStatus("ok: drawn " + scene.count + " points", false);
  }

  try {
    main();
  } catch (e) {
    setStatus("error: " + e.message, true);
  }
})();
