// The shop's dashboard: one tile per machine, kept up to date from the event stream
// (/api/events); what changed is written to the page once per animation frame. A tile opens its
// machine: the keys, program upload and download, and the wire log (polled while open).
"use strict";

const tiles = new Map();   // name -> {element, parts, status}
const pending = new Map(); // name -> status not yet drawn
let frameAsked = false;
let opened = null;         // the name of the machine shown in the panel
let wireNext = 0;
let wireTimer = 0;
const wireRows = new Map(); // "seq:offset" -> tr
const kMaxWireRows = 2000;

const $ = (id) => document.getElementById(id);
const api = (path) => "api/machines/" + encodeURIComponent(path[0]) + (path[1] ? "/" + path[1] : "");

function number(n) {
  return Number(n).toLocaleString("en-US");
}

function makeTile(name) {
  const element = document.createElement("div");
  element.className = "tile";
  element.dataset.machine = name;
  element.tabIndex = 0;
  element.innerHTML =
    '<div class="top"><span class="name"></span><span class="state"></span></div>' +
    '<div class="port"></div>' +
    '<div class="lamps"><span class="lamp cts">CTS</span><span class="lamp dtr">DTR</span>' +
    '<span class="lamp xon">XON</span><span class="lamp hold feed">HOLD</span>' +
    '<span class="lamp hold host">HOST HOLD</span></div>' +
    '<div class="figures"><span>lines</span><span class="lines"></span>' +
    '<span>rate</span><span class="rate"></span>' +
    '<span>overruns</span><span class="overruns"></span>' +
    '<span>starvation</span><span class="starvation"></span></div>' +
    '<div class="message"></div>';
  const parts = {};
  for (const part of ["name", "state", "port", "cts", "dtr", "xon", "feed", "host", "lines",
                      "rate", "overruns", "starvation", "message"])
    parts[part] = element.querySelector("." + part);
  parts.name.textContent = name;
  element.addEventListener("click", () => open(name));
  element.addEventListener("keydown", (e) => { if (e.key === "Enter") open(name); });
  const tile = { element, parts, status: {} };
  tiles.set(name, tile);
  return tile;
}

function setText(element, text) {
  if (element.textContent !== text)
    element.textContent = text;
}

function draw(tile, s) {
  const p = tile.parts;
  setText(p.state, s.state);
  setText(p.port, s.port + (s.hostConnected ? "" : " (no host)"));
  p.cts.classList.toggle("on", s.lamps.cts);
  p.dtr.classList.toggle("on", s.lamps.dtr);
  p.xon.classList.toggle("on", s.lamps.xon);
  p.feed.classList.toggle("on", s.feedHold);
  p.host.classList.toggle("on", s.hostHolds);
  const lines = s.action === "punch" || s.mode === "punching"
    ? number(s.linesSent) + " sent" : number(s.linesReceived) + " received";
  setText(p.lines, lines);
  setText(p.rate, number(Math.round(s.bytesPerSecond)) + " B/s");
  setText(p.overruns, number(s.overruns));
  setText(p.starvation, s.starvations > 0
    ? s.starvation.toFixed(1) + " s in " + number(s.starvations) : "none");
  setText(p.message, s.message);
  p.message.title = s.message;
  const e = tile.element;
  e.dataset.mode = s.mode;
  e.dataset.state = s.state;
  e.dataset.lines = String(s.linesReceived);
  e.dataset.problem = s.portOpen || s.step ? "no" : "yes";
  tile.status = s;
  if (opened === s.name)
    drawPanel(s);
}

function flush() {
  frameAsked = false;
  const fresh = [];
  for (const [name, status] of pending) {
    let tile = tiles.get(name);
    if (!tile) {
      tile = makeTile(name);
      fresh.push(tile.element);
    }
    draw(tile, status);
  }
  pending.clear();
  if (fresh.length) {
    const fragment = document.createDocumentFragment();
    for (const element of fresh)
      fragment.appendChild(element);
    $("tiles").appendChild(fragment);
    setText($("summary"), number(tiles.size) + " machines");
  }
}

function take(machines) {
  for (const status of machines)
    pending.set(status.name, status);
  if (!frameAsked) {
    frameAsked = true;
    requestAnimationFrame(flush);
  }
}

function listen() {
  const source = new EventSource("api/events");
  source.addEventListener("machines", (e) => take(JSON.parse(e.data).machines));
  source.onopen = () => { setText($("connection"), "live"); $("connection").className = "online"; };
  source.onerror = () => { setText($("connection"), "reconnecting"); $("connection").className = "offline"; };
}

// --- the panel of one machine ---

function drawPanel(s) {
  setText($("machine-port"), s.port);
  setText($("machine-state"), s.state + " · " + s.mode + (s.step ? " · step " + s.step : "") +
    " · received " + number(s.linesReceived) + " lines, " + number(s.bytesReceived) + " bytes" +
    " · sent " + number(s.linesSent) + " lines, " + number(s.bytesSent) + " bytes" +
    " · program " + number(s.programLines) + " lines");
}

function open(name) {
  if (opened)
    tiles.get(opened)?.element.classList.remove("selected");
  opened = name;
  const tile = tiles.get(name);
  tile.element.classList.add("selected");
  $("machine").hidden = false;
  setText($("machine-name"), name);
  $("download").href = api([name, "program"]);
  $("download").download = name + ".nc";
  say("");
  drawPanel(tile.status);
  $("wire").textContent = "";
  wireRows.clear();
  wireNext = 0;
  clearTimeout(wireTimer);
  pollWire();
}

function close() {
  if (opened)
    tiles.get(opened)?.element.classList.remove("selected");
  opened = null;
  clearTimeout(wireTimer);
  $("machine").hidden = true;
}

function say(text, isError) {
  setText($("answer"), text);
  $("answer").className = isError ? "error" : "";
}

async function send(method, path, body) {
  const answer = await fetch(path, { method, body });
  const text = await answer.text();
  let json = {};
  try { json = JSON.parse(text); } catch (e) { /* not JSON */ }
  if (!answer.ok)
    throw new Error(json.error || answer.status + " " + answer.statusText);
  return json;
}

async function press(key) {
  const name = opened;
  try {
    const status = await send("POST", api([name, key]));
    take([status]);
    say(key.toUpperCase() + " pressed");
  } catch (e) {
    say(e.message, true);
  }
}

async function upload(file) {
  const name = opened;
  try {
    const status = await send("PUT", api([name, "program"]), file);
    take([status]);
    say(file.name + " loaded: " + number(status.programLines) + " lines");
  } catch (e) {
    say(e.message, true);
  }
}

async function pollWire() {
  const name = opened;
  if (!name)
    return;
  try {
    const log = await send("GET", api([name, "wire"]) + "?since=" + wireNext);
    if (name !== opened)
      return;
    addWireRows(log.rows);
    wireNext = log.next;
  } catch (e) {
    say(e.message, true);
  }
  if (name === opened)
    wireTimer = setTimeout(pollWire, 500);
}

function addWireRows(rows) {
  if (!rows.length)
    return;
  const box = $("wire").parentElement.parentElement;
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  const fragment = document.createDocumentFragment();
  for (const row of rows) {
    const id = row.seq + ":" + row.offset;
    let tr = wireRows.get(id);
    if (!tr) {
      tr = document.createElement("tr");
      tr.innerHTML = "<td></td><td></td><td></td>";
      wireRows.set(id, tr);
      fragment.appendChild(tr);
    }
    tr.className = row.direction === "from host" ? "received"
      : row.direction === "to host" ? "sent" : row.direction;
    tr.cells[0].textContent = row.time;
    tr.cells[1].textContent = row.direction;
    tr.cells[2].textContent = row.text;
    if (row.hex)
      tr.cells[2].title = row.hex;
  }
  $("wire").appendChild(fragment);
  while (wireRows.size > kMaxWireRows) {
    const [id, tr] = wireRows.entries().next().value;
    tr.remove();
    wireRows.delete(id);
  }
  if (atEnd)
    box.scrollTop = box.scrollHeight;
}

for (const button of document.querySelectorAll(".keys button"))
  button.addEventListener("click", () => press(button.dataset.key));
$("close").addEventListener("click", close);
document.addEventListener("keydown", (e) => { if (e.key === "Escape") close(); });
$("upload").addEventListener("change", (e) => {
  if (e.target.files.length)
    upload(e.target.files[0]);
  e.target.value = "";
});
listen();
