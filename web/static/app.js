// The plant page: live planes over the WebSocket /ws, one plane large with its history from
// /api/history, the active alarms and the alarm journal. The protocol is docs/web.md.

const PLANE_NAMES = ['Основание', 'Запад', 'Восток', 'Север', 'Юг', 'Верх'];
const NO_MEASUREMENT = -289.9;  // cells below it have no value
const NO_VALUES = -299.0;       // a plane's lowest at -299.9: the plane has no values
const BAND_GROUND = 'rgba(0, 0, 0, 0.63)';
const ABSENT_GREY = '#c0c0c0';
const MARK_RED = '#ff0000';
const HOUR_MS = 3600 * 1000;
const DAY_MS = 24 * HOUR_MS;
const MIN_SPAN_MS = HOUR_MS;
const MAX_SPAN_MS = 7 * DAY_MS;

const STATE_TEXTS = {
    noserver: 'нет связи с сервером',
    live: 'данные поступают',
    notconnected: 'нет связи с прибором',
    stale: 'данные устарели',
    notraceyet: 'ожидание данных',
};
const NO_SOCKET_BAND = ['НЕТ СВЯЗИ С ВЕБ-СЕРВЕРОМ'];

// What the browser tests wait on; nothing else of the page is global.
const testHook = {
    connected: false,
    framesReceived: 0,
    lastState: '',
    planes: 0,                 // planes of the layout
    planesDrawn: 0,            // planes drawn with an image since the last layout
    labels: {},                // slot -> the cold-spot temperatures drawn last
    bands: {},                 // slot -> the band's lines drawn last
    history: {frames: 0, time: 0, timeText: '', busy: false, counter: -1},
    large: -1,                 // the slot shown large, -1 on the plant
};
window.pyrolanTest = testHook;

const $ = (id) => document.getElementById(id);

const page = {
    plant: null,               // the last `plant` message
    palette: null,             // Uint8Array of 256 × rgb
    invalid: [0, 0, 0],
    alarmColour: '#ff8000',
    clockOffset: 0,            // server time minus local time, from `status`
    status: null,              // the last `status` message
    planes: new Map(),         // slot -> plane view
    socketOpen: false,
    dirty: new Set(),
    drawScheduled: false,
    large: null,               // the plane view shown large
};

function serverNow() { return Date.now() + page.clockOffset; }

function planeName(nPlane) { return PLANE_NAMES[nPlane] ?? `Плоскость ${nPlane + 1}`; }

function valueText(v) { return v.toFixed(1); }

function signedText(v) { return (v >= 0 ? '+' : '') + v.toFixed(1); }

function hexColour(strHex) {
    const n = Number.parseInt(strHex.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// ---- frames ---------------------------------------------------------------------------------------

// A binary plane frame: the JSON header and the temperatures (line 0 first), or null when malformed.
function parseFrame(buffer) {
    if (buffer.byteLength < 4)
        return null;
    const nHeader = new DataView(buffer).getUint32(0, true);
    if (4 + nHeader > buffer.byteLength)
        return null;
    let header;
    try {
        header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, nHeader)));
    } catch {
        return null;
    }
    const nOffset = 4 + Math.ceil(nHeader / 4) * 4;
    const nCells = header.cellsX * header.cellsY;
    let cells = null;
    if (nCells > 0 && nOffset + nCells * 4 <= buffer.byteLength)
        cells = new Float32Array(buffer.slice(nOffset, nOffset + nCells * 4));
    return {header, cells, image: null, imageGreyed: false};
}

function hasValues(header) {
    return header.lowest > NO_VALUES && header.highest - header.lowest > 0.001;
}

// The picture at one pixel a cell, top line first, greyed as the display greys an old picture.
function frameImage(frame, bGreyed) {
    if (frame.image && frame.imageGreyed === bGreyed)
        return frame.image;
    const {cellsX: W, cellsY: H, lowest, highest} = frame.header;
    const canvas = document.createElement('canvas');
    canvas.width = W;
    canvas.height = H;
    const ctx = canvas.getContext('2d');
    const data = ctx.createImageData(W, H);
    const range = highest - lowest;
    const palette = page.palette;
    for (let y = 0; y < H; ++y) {
        const nRow = (H - 1 - y) * W;
        for (let x = 0; x < W; ++x) {
            const v = frame.cells[nRow + x];
            let r, g, b;
            if (!(v >= NO_MEASUREMENT)) {
                [r, g, b] = page.invalid;
            } else {
                const k = range > 0 ? Math.min(255, Math.max(0, Math.round((v - lowest) * 256 / range))) : 0;
                r = palette[3 * k];
                g = palette[3 * k + 1];
                b = palette[3 * k + 2];
            }
            if (bGreyed) {
                const grey = Math.floor((r * 11 + g * 16 + b * 5) / 32);
                r = Math.floor((grey * 3 + r) / 4);
                g = Math.floor((grey * 3 + g) / 4);
                b = Math.floor((grey * 3 + b) / 4);
            }
            const i = 4 * (y * W + x);
            data.data[i] = r;
            data.data[i + 1] = g;
            data.data[i + 2] = b;
            data.data[i + 3] = 255;
        }
    }
    ctx.putImageData(data, 0, 0);
    frame.image = canvas;
    frame.imageGreyed = bGreyed;
    return canvas;
}

// ---- drawing one plane ----------------------------------------------------------------------------

// Round steps for axes: 1, 2, 5 times a power of ten, at least fMin.
function niceStep(fMin) {
    const p = 10 ** Math.floor(Math.log10(Math.max(fMin, 1e-6)));
    for (const m of [1, 2, 5, 10])
        if (m * p >= fMin)
            return m * p;
    return 10 * p;
}

// Where a label of nSize goes over the span from..to inside 0..nLimit: centred on it, kept inside.
function fitSpan(from, to, nSize, nLimit) {
    if (to - from >= nSize)
        return [from, to];
    const mid = (from + to) / 2;
    let a = mid - nSize / 2;
    a = Math.max(0, Math.min(a, nLimit - nSize));
    return [a, a + nSize];
}

function canvasContext(canvas) {
    const dpr = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    const bw = Math.max(1, Math.round(w * dpr));
    const bh = Math.max(1, Math.round(h * dpr));
    if (canvas.width !== bw || canvas.height !== bh) {
        canvas.width = bw;
        canvas.height = bh;
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    return {ctx, w, h};
}

// Lines wider than nWidth broken at spaces; a unit of one letter stays with its number.
function wrapLines(ctx, vLines, nWidth) {
    const out = [];
    for (const strLine of vLines) {
        const words = strLine.replace(/ (\S)$/, '\u00a0$1').split(' ');
        let current = '';
        for (const word of words) {
            const candidate = current ? `${current} ${word}` : word;
            if (current && ctx.measureText(candidate).width > nWidth) {
                out.push(current);
                current = word;
            } else {
                current = candidate;
            }
        }
        out.push(current);
    }
    return out;
}

// The freshness band: white bold lines on a dark band across the top of the picture, in a smaller
// font down to half size on a narrow picture, wrapped when still too wide.
function drawBand(ctx, rc, vBand, nFont) {
    if (!vBand || vBand.length === 0)
        return;
    let size = nFont;
    const widest = () => Math.max(...vBand.map((s) => ctx.measureText(s).width));
    ctx.font = `bold ${size}px sans-serif`;
    while (widest() > rc.w - 8 && size > Math.max(9, nFont / 2)) {
        size -= 1;
        ctx.font = `bold ${size}px sans-serif`;
    }
    const vLines = wrapLines(ctx, vBand, rc.w - 8);
    const lineH = Math.round(size * 1.25);
    const h = Math.min(rc.h, vLines.length * lineH + 8);
    ctx.fillStyle = BAND_GROUND;
    ctx.fillRect(rc.x, rc.y, rc.w, h);
    ctx.save();
    ctx.beginPath();
    ctx.rect(rc.x, rc.y, rc.w, h);
    ctx.clip();
    ctx.fillStyle = '#ffffff';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    vLines.forEach((s, i) => ctx.fillText(s, rc.x + rc.w / 2, rc.y + 4 + lineH * i + lineH / 2));
    ctx.restore();
}

// The cold-spot labels, three lines centred on each area's cells and kept inside the picture.
// Answers the temperatures drawn.
function drawSpots(ctx, rc, header, bLarge) {
    const drawn = [];
    const {cellsX: W, cellsY: H} = header;
    const nMain = bLarge ? 17 : 14;
    const nSmall = bLarge ? 13 : 11;
    const fontMain = `${nMain}px sans-serif`;
    const fontSmall = `${nSmall}px sans-serif`;
    ctx.fillStyle = page.alarmColour;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const spot of header.spots ?? []) {
        ctx.font = fontMain;
        const w0 = ctx.measureText(spot.temperature).width;
        ctx.font = fontSmall;
        const lw = Math.max(w0, ctx.measureText(spot.centre).width, ctx.measureText(spot.area).width);
        const h0 = Math.round(nMain * 1.2);
        const h1 = Math.round(nSmall * 1.2);
        const lh = h0 + 2 * h1;
        const [left, right] = fitSpan(spot.x0 * rc.w / W, (spot.x1 + 1) * rc.w / W, lw, rc.w);
        const [top, bottom] = fitSpan(rc.h - (spot.y1 + 1) * rc.h / H, rc.h - spot.y0 * rc.h / H, lh, rc.h);
        const cx = rc.x + (left + right) / 2;
        const y = rc.y + (top + bottom) / 2 - lh / 2;
        ctx.font = fontMain;
        ctx.fillText(spot.temperature, cx, y + h0 / 2);
        ctx.font = fontSmall;
        ctx.fillText(spot.centre, cx, y + h0 + h1 / 2);
        ctx.fillText(spot.area, cx, y + h0 + h1 + h1 / 2);
        drawn.push(spot.temperature);
    }
    return drawn;
}

function drawAxes(ctx, rc, info, nFont) {
    ctx.font = `${nFont}px sans-serif`;
    ctx.fillStyle = '#000000';
    ctx.strokeStyle = '#000000';
    ctx.lineWidth = 1;
    // DX and DY are the plane's extents in metres.
    const widthM = info.dxMeters;
    const heightM = info.dyMeters;
    const labelW = ctx.measureText('000м').width;
    const stepX = niceStep(widthM * labelW * 1.6 / Math.max(1, rc.w));
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    for (let m = 0; m <= widthM + 1e-6; m += stepX) {
        const x = Math.round(rc.x + m * rc.w / widthM) + 0.5;
        ctx.beginPath();
        ctx.moveTo(x, rc.y + rc.h);
        ctx.lineTo(x, rc.y + rc.h + 4);
        ctx.stroke();
        ctx.fillText(`${Math.round(m)}м`, x, rc.y + rc.h + 5);
    }
    const stepY = niceStep(heightM * nFont * 2 / Math.max(1, rc.h));
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (let m = 0; m <= heightM + 1e-6; m += stepY) {
        const y = Math.round(rc.y + rc.h - m * rc.h / heightM) + 0.5;
        ctx.beginPath();
        ctx.moveTo(rc.x - 4, y);
        ctx.lineTo(rc.x, y);
        ctx.stroke();
        // The lowest label would run into the first horizontal one in the corner.
        if (m > 0)
            ctx.fillText(`${Math.round(m)}м`, rc.x - 6, y);
    }
}

let scaleImage = null;

function drawScale(ctx, rc, lowest, highest, nFont) {
    if (!(highest - lowest > 0.001))
        return;
    if (!scaleImage) {
        scaleImage = document.createElement('canvas');
        scaleImage.width = 1;
        scaleImage.height = 256;
        const sctx = scaleImage.getContext('2d');
        const data = sctx.createImageData(1, 256);
        for (let k = 0; k < 256; ++k) {
            const i = 4 * (255 - k);
            data.data.set([page.palette[3 * k], page.palette[3 * k + 1], page.palette[3 * k + 2], 255], i);
        }
        sctx.putImageData(data, 0, 0);
    }
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(scaleImage, rc.x, rc.y, rc.w, rc.h);
    ctx.imageSmoothingEnabled = true;
    const m = Math.max(1, Math.floor(rc.h / (nFont * 2.2)));
    ctx.font = `${nFont}px sans-serif`;
    ctx.fillStyle = '#000000';
    ctx.strokeStyle = '#000000';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    for (let k = 0; k <= m; ++k) {
        const y = Math.round(rc.y + k * rc.h / m) + 0.5;
        ctx.beginPath();
        ctx.moveTo(rc.x + rc.w, y);
        ctx.lineTo(rc.x + rc.w + 3, y);
        ctx.stroke();
        ctx.fillText(signedText(highest - k * (highest - lowest) / m), rc.x + rc.w + 4, y);
    }
}

// Draws a plane into its canvas: picture, labels, band, axes and scale. Answers the picture's
// rectangle (for the hover readout).
function drawPlaneCanvas(canvas, view, frame, planeStatus, bLarge) {
    const {ctx, w, h} = canvasContext(canvas);
    const info = view.info;
    const nFont = bLarge ? 13 : 11;
    ctx.font = `${nFont}px sans-serif`;
    const left = Math.ceil(ctx.measureText('000м').width) + 8;
    const scaleLabel = Math.ceil(ctx.measureText('+000.0').width) + 6;
    const scaleW = bLarge ? 18 : 12;
    const rc = {x: left, y: Math.ceil(nFont / 2) + 2};
    rc.w = Math.max(10, w - left - scaleW - scaleLabel - 10);
    rc.h = Math.max(10, h - rc.y - nFont - 8);
    const rcScale = {x: rc.x + rc.w + 8, y: rc.y, w: scaleW, h: rc.h};
    const bGreyed = planeStatus ? planeStatus.greyed : false;
    let drawn = [];
    if (frame && frame.cells && frame.header.cellsX > 0 && frame.header.cellsY > 0) {
        ctx.imageSmoothingEnabled = true;
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(frameImage(frame, bGreyed), rc.x, rc.y, rc.w, rc.h);
        drawn = drawSpots(ctx, rc, frame.header, bLarge);
        drawScale(ctx, rcScale, frame.header.lowest, frame.header.highest, nFont);
    } else {
        ctx.fillStyle = ABSENT_GREY;
        ctx.fillRect(rc.x, rc.y, rc.w, rc.h);
    }
    if (planeStatus)
        drawBand(ctx, rc, planeStatus.band, bLarge ? 18 : 13);
    ctx.strokeStyle = '#000000';
    ctx.strokeRect(rc.x - 0.5, rc.y - 0.5, rc.w + 1, rc.h + 1);
    drawAxes(ctx, rc, info, nFont);
    return {rc, drawn};
}

function showValues(elMax, elMin, frame, bGreyed) {
    const ok = frame && hasValues(frame.header);
    elMax.textContent = ok ? valueText(frame.header.highest) : '';
    elMin.textContent = ok ? valueText(frame.header.lowest) : '';
    elMax.classList.toggle('absent', !ok);
    elMin.classList.toggle('absent', !ok);
    elMin.classList.toggle('alarm', ok && frame.header.threshold > frame.header.lowest);
    elMax.classList.toggle('old', ok && bGreyed);
    elMin.classList.toggle('old', ok && bGreyed);
}

// The status of a plane as shown: the server's, or the page's own when the socket is down.
function planeStatusOf(view) {
    if (!page.socketOpen)
        return {greyed: true, band: NO_SOCKET_BAND};
    return view.status;
}

function drawPlane(view) {
    const status = planeStatusOf(view);
    const result = drawPlaneCanvas(view.canvas, view, view.frame, status, false);
    testHook.labels[view.info.slot] = result.drawn;
    testHook.bands[view.info.slot] = status ? status.band : [];
    showValues(view.elMax, view.elMin, view.frame, status ? status.greyed : false);
    if (view.frame && view.frame.cells && !view.counted) {
        view.counted = true;
        testHook.planesDrawn += 1;
    }
}

function markDirty(view) {
    page.dirty.add(view);
    if (page.drawScheduled)
        return;
    page.drawScheduled = true;
    requestAnimationFrame(() => {
        page.drawScheduled = false;
        const dirty = [...page.dirty];
        page.dirty.clear();
        for (const v of dirty) {
            if (v === page.large)
                large.draw();
            else if (page.planes.get(v.info.slot) === v && !$('plant-view').hidden)
                drawPlane(v);
        }
    });
}

function markAllDirty() {
    for (const view of page.planes.values())
        markDirty(view);
    if (page.large)
        markDirty(page.large);
}

// ---- the plant grid -------------------------------------------------------------------------------

const resizeObserver = new ResizeObserver((entries) => {
    for (const entry of entries) {
        const view = entry.target.id === 'large-canvas' ? page.large : entry.target.pyrolanView;
        if (view)
            markDirty(view);
    }
});

function buildPlant(msg) {
    page.plant = msg;
    page.palette = new Uint8Array(256 * 3);
    msg.palette.forEach((s, k) => page.palette.set(hexColour(s), 3 * k));
    page.invalid = hexColour(msg.invalid);
    page.alarmColour = msg.alarmColour;
    scaleImage = null;
    for (const view of page.planes.values())
        resizeObserver.unobserve(view.canvas);
    page.planes.clear();
    testHook.planes = msg.planes.length;
    testHook.planesDrawn = 0;
    testHook.labels = {};
    testHook.bands = {};
    const root = $('plant');
    root.replaceChildren();
    const byTank = new Map();
    for (const info of msg.planes) {
        if (!byTank.has(info.tank))
            byTank.set(info.tank, []);
        byTank.get(info.tank).push(info);
    }
    const nColumns = Math.max(1, ...[...byTank.values()].map((v) => v.length));
    root.style.setProperty('--planes', String(nColumns));
    for (const [nTank, vPlanes] of [...byTank.entries()].sort((a, b) => a[0] - b[0])) {
        const row = document.createElement('div');
        row.className = 'tank';
        const title = document.createElement('div');
        title.className = 'tank-name';
        title.textContent = `Резервуар ${nTank + 1}`;
        const grid = document.createElement('div');
        grid.className = 'planes';
        row.append(title, grid);
        for (const info of vPlanes.sort((a, b) => a.plane - b.plane)) {
            const card = document.createElement('div');
            card.className = 'plane-card';
            card.tabIndex = 0;
            card.title = 'Открыть плоскость';
            const head = document.createElement('div');
            head.className = 'plane-head';
            const name = document.createElement('span');
            name.className = 'plane-name';
            name.textContent = planeName(info.plane);
            const elMax = document.createElement('span');
            elMax.className = 'value-box absent';
            const elMin = document.createElement('span');
            elMin.className = 'value-box absent';
            head.append(name, elMax, elMin);
            const canvas = document.createElement('canvas');
            canvas.className = 'plane-canvas';
            canvas.dataset.slot = String(info.slot);
            card.append(head, canvas);
            grid.append(card);
            const view = {info, canvas, elMax, elMin, frame: null, status: null, statusKey: '', counted: false};
            canvas.pyrolanView = view;
            resizeObserver.observe(canvas);
            page.planes.set(info.slot, view);
            card.addEventListener('click', () => large.open(view));
            card.addEventListener('keydown', (e) => {
                if (e.key === 'Enter')
                    large.open(view);
            });
        }
        root.append(row);
    }
    // A new layout (a new server, a reconnected socket) keeps the plane shown large when it still exists.
    if (page.large) {
        const view = [...page.planes.values()].find(
            (v) => v.info.tank === page.large.info.tank && v.info.plane === page.large.info.plane);
        if (view) {
            page.large.info = view.info;
            page.large.source = view;
            markDirty(page.large);
        } else {
            large.close();
        }
    }
}

function onStatus(msg) {
    page.status = msg;
    page.clockOffset = msg.now - Date.now();
    testHook.lastState = msg.state;
    const el = $('server-state');
    el.textContent = STATE_TEXTS[msg.state] ?? msg.state;
    el.className = `state state-${msg.state}`;
    for (const ps of msg.planes) {
        const view = page.planes.get(ps.slot);
        if (!view)
            continue;
        // The age ticks every second; the band shows it, the rest only when it changes.
        const key = JSON.stringify([ps.freshness, ps.greyed, ps.band]);
        view.status = ps;
        if (key !== view.statusKey) {
            view.statusKey = key;
            markDirty(view);
            if (page.large && page.large.info.slot === ps.slot)
                markDirty(page.large);
        }
    }
}

function onFrame(frame) {
    testHook.framesReceived += 1;
    const view = page.planes.get(frame.header.slot);
    if (!view)
        return;
    view.frame = frame;
    markDirty(view);
    if (page.large && page.large.info.slot === frame.header.slot && !histView.active)
        markDirty(page.large);
}

// ---- alarms and journal ---------------------------------------------------------------------------

function cell(text) {
    const td = document.createElement('td');
    td.textContent = text;
    return td;
}

function timeText(ms) {
    const d = new Date(ms);
    const p = (n) => String(n).padStart(2, '0');
    return `${p(d.getDate())}.${p(d.getMonth() + 1)}.${d.getFullYear()} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function temperatureText(v) {
    return typeof v === 'number' && Number.isFinite(v) ? `${signedText(v)}°C` : 'нет данных';
}

function positionText(x, y) {
    return typeof x === 'number' && typeof y === 'number' ? `${x.toFixed(1)} м, ${y.toFixed(1)} м` : '';
}

function onAlarms(msg) {
    const known = msg.known;
    $('alarms-none').hidden = known;
    $('alarms-table').hidden = !known;
    $('alarm-count').textContent = known ? `(${msg.active.length})` : '';
    const body = $('alarms-body');
    body.replaceChildren();
    if (!known)
        return;
    for (const a of msg.active) {
        const tr = document.createElement('tr');
        tr.className = a.acknowledged ? 'acknowledged' : 'unacknowledged';
        const bNoData = a.type === 'nodata';
        const ack = a.acknowledged
            ? `квитирована ${a.ackUser ?? ''}${a.ackComment ? `, «${a.ackComment}»` : ''}` : 'не квитирована';
        tr.append(cell(String(a.tank + 1)), cell(planeName(a.plane)),
            cell(bNoData ? 'нет данных' : 'холодное пятно'), cell(timeText(a.since)),
            cell(bNoData ? 'нет данных' : temperatureText(a.lowest)), cell(temperatureText(a.threshold)),
            cell(bNoData ? '' : positionText(a.xMetres, a.yMetres)),
            cell(bNoData || typeof a.areaM2 !== 'number' ? '' : `~${Math.round(a.areaM2)} кв.м`), cell(ack));
        body.append(tr);
    }
}

const EVENT_TEXTS = {raised: 'Возникла', deepened: 'Углубилась', cleared: 'Снята', acknowledged: 'Квитирована'};

function journalRow(r) {
    const tr = document.createElement('tr');
    const time = r.time ?? r.utc;
    const bNoData = r.type === 'nodata';
    let event = EVENT_TEXTS[r.event] ?? r.event ?? '';
    if (bNoData && event)
        event += ' (нет данных)';
    tr.append(cell(typeof time === 'number' ? timeText(time) : String(time ?? '')),
        cell(typeof r.tank === 'number' ? String(r.tank + 1) : ''),
        cell(typeof r.plane === 'number' ? planeName(r.plane) : ''), cell(event),
        cell(bNoData ? 'нет данных' : temperatureText(r.lowest)),
        cell(bNoData ? '' : positionText(r.xMetres, r.yMetres)),
        cell(typeof r.areaM2 === 'number' && !bNoData ? `~${Math.round(r.areaM2)} кв.м` : ''),
        cell(typeof r.threshold === 'number' ? temperatureText(r.threshold) : ''),
        cell(r.user ?? ''), cell(r.comment ?? ''));
    return tr;
}

async function loadJournal() {
    const note = $('journal-note');
    note.textContent = 'Запрос журнала…';
    const to = serverNow();
    const from = to - MAX_SPAN_MS;
    try {
        const response = await fetch(`/api/journal?from=${Math.round(from)}&to=${Math.round(to)}&limit=200`,
            {credentials: 'same-origin'});
        if (response.status === 401)
            return toLogin();
        if (response.status === 503) {
            $('journal-table').hidden = true;
            note.textContent = 'Сервер не ведёт журнал тревог.';
            return;
        }
        if (!response.ok) {
            note.textContent = `Журнал не получен: ${response.status}`;
            return;
        }
        const {rows} = await response.json();
        $('journal-body').replaceChildren(...rows.map(journalRow));
        $('journal-table').hidden = rows.length === 0;
        note.textContent = rows.length === 0 ? 'За последнюю неделю записей нет.'
            : `Строк: ${rows.length} за последнюю неделю`;
    } catch {
        note.textContent = 'Журнал не получен: нет связи с веб-сервером';
    }
}

// ---- one plane large and its history --------------------------------------------------------------

const histView = {
    active: false,
    time: 0, timeText: '', from: 0, to: 0, intervals: [],
    frame: null,
    running: false,
    queued: null,             // the latest request asked while one runs
};

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// Asks /api/history about the time given, or the shown time when null, in the range given ({from, to}),
// the one shown when SHOWN, or the last day when null. One question at a time: the latest asked while
// one runs follows it.
const SHOWN = 'shown';

async function askHistory(op, time, range) {
    const view = page.large;
    if (!view)
        return;
    if (histView.running) {
        histView.queued = {op, time, range};
        return;
    }
    const params = new URLSearchParams({tank: view.info.tank, plane: view.info.plane, op,
        time: Math.round(time ?? histView.time)});
    if (range) {
        const {from, to} = range === SHOWN ? histView : range;
        params.set('from', Math.round(from));
        params.set('to', Math.round(to));
    }
    histView.running = true;
    testHook.history.busy = true;
    $('history-note').textContent = 'загрузка…';
    try {
        for (;;) {
            const response = await fetch(`/api/history?${params}`, {credentials: 'same-origin'});
            if (page.large !== view || !histView.active)
                return;
            if (response.status === 429) {
                // This client's previous question still runs or its minute is full: wait, not an error.
                await sleep(400);
                continue;
            }
            if (response.status === 401)
                return toLogin();
            if (response.status === 503) {
                $('history-note').textContent = 'нет связи с сервером';
                return;
            }
            if (!response.ok) {
                $('history-note').textContent = `история не получена: ${response.status}`;
                return;
            }
            const frame = parseFrame(await response.arrayBuffer());
            if (!frame || !frame.header.history) {
                $('history-note').textContent = 'история не получена';
                return;
            }
            onHistoryFrame(frame);
            return;
        }
    } catch {
        $('history-note').textContent = 'нет связи с веб-сервером';
    } finally {
        histView.running = false;
        testHook.history.busy = false;
        const next = histView.queued;
        histView.queued = null;
        if (next && histView.active)
            askHistory(next.op, next.time, next.range);
    }
}

function onHistoryFrame(frame) {
    const h = frame.header.history;
    histView.from = h.from;
    histView.to = h.to;
    histView.intervals = h.intervals ?? [];
    let note = '';
    if (!h.found)
        note = h.op === 'prevAlarm' || h.op === 'nextAlarm' ? 'аварий в этом направлении нет'
            : 'изображений в этом направлении нет';
    else if (!h.image)
        note = 'изображение не прочитано';
    if (h.found) {
        histView.time = h.time;
        histView.timeText = h.timeText;
        if (h.image && frame.cells)
            histView.frame = frame;
    }
    $('history-note').textContent = note;
    testHook.history.frames += 1;
    testHook.history.time = histView.time;
    testHook.history.timeText = histView.timeText;
    testHook.history.counter = histView.frame ? histView.frame.header.counter : -1;
    large.showMode();
    markDirty(page.large);
}

function drawTimeline() {
    const canvas = $('timeline');
    const {ctx, w, h} = canvasContext(canvas);
    if (!histView.active || histView.to <= histView.from)
        return;
    const left = 1;
    const right = w - 1;
    const bw = right - left;
    const mid = Math.round(h / 4);
    const xOf = (t) => left + (t - histView.from) * bw / (histView.to - histView.from);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, w, h);
    ctx.fillStyle = page.alarmColour;
    for (const [a, b] of histView.intervals) {
        const x0 = Math.max(left, xOf(a));
        const x1 = Math.min(right, Math.max(xOf(b), x0 + 2));
        if (x1 > x0)
            ctx.fillRect(x0, 2, x1 - x0, mid - 3);
    }
    ctx.strokeStyle = '#000000';
    ctx.beginPath();
    ctx.moveTo(left, mid + 0.5);
    ctx.lineTo(right, mid + 0.5);
    ctx.stroke();
    ctx.font = '12px sans-serif';
    ctx.fillStyle = '#000000';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    const span = histView.to - histView.from;
    const labelW = ctx.measureText('00.00 00:00').width + 16;
    const steps = [60e3, 5 * 60e3, 10 * 60e3, 15 * 60e3, 30 * 60e3, HOUR_MS, 2 * HOUR_MS, 3 * HOUR_MS,
        6 * HOUR_MS, 12 * HOUR_MS, DAY_MS];
    const step = steps.find((s) => span / s * labelW <= bw) ?? DAY_MS;
    // Ticks on the local clock: from a local midnight on.
    const first = new Date(histView.from);
    first.setHours(0, 0, 0, 0);
    let t = first.getTime();
    while (t < histView.from)
        t += step;
    const p = (n) => String(n).padStart(2, '0');
    for (; t < histView.to; t += step) {
        const x = Math.round(xOf(t)) + 0.5;
        const d = new Date(t);
        const bDay = d.getHours() === 0 && d.getMinutes() === 0;
        const label = bDay ? `${p(d.getDate())}.${p(d.getMonth() + 1)}` : `${p(d.getHours())}:${p(d.getMinutes())}`;
        ctx.beginPath();
        ctx.moveTo(x, mid);
        ctx.lineTo(x, mid + 4);
        ctx.moveTo(x, h - 4);
        ctx.lineTo(x, h);
        ctx.stroke();
        const tw = ctx.measureText(label).width;
        if (x - tw / 2 > left && x + tw / 2 < right)
            ctx.fillText(label, x, (mid + h) / 2 + 1);
    }
    ctx.strokeStyle = '#808080';
    ctx.strokeRect(0.5, 0.5, w - 1, h - 1);
    const xShown = Math.min(Math.max(xOf(histView.time) - 1, left + 1), right - 4);
    ctx.fillStyle = MARK_RED;
    ctx.fillRect(xShown, 1, 3, h - 2);
}

// "YYYY-MM-DDTHH:MM[:SS]" of the picker as local time, read without the browser's locale.
function parsePickedTime(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(text);
    if (!m)
        return null;
    const [y, mo, d, hh, mi, ss] = m.slice(1).map((s) => (s === undefined ? 0 : Number(s)));
    return new Date(y, mo - 1, d, hh, mi, ss).getTime();
}

function pickerText(ms) {
    const d = new Date(ms);
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

const large = {
    geometry: null,

    open(view) {
        page.large = {info: view.info, source: view, canvas: $('large-canvas')};
        testHook.large = view.info.slot;
        $('plant-view').hidden = true;
        $('plane-view').hidden = false;
        $('plane-title').textContent = `Резервуар ${view.info.tank + 1}, ${planeName(view.info.plane)}`;
        $('readout').textContent = '';
        this.leaveHistory();
        markDirty(page.large);
    },

    close() {
        this.leaveHistory();
        page.large = null;
        testHook.large = -1;
        $('plane-view').hidden = true;
        $('plant-view').hidden = false;
        markAllDirty();
    },

    leaveHistory() {
        histView.active = false;
        histView.frame = null;
        histView.queued = null;
        $('history-note').textContent = '';
        this.showMode();
        if (page.large)
            markDirty(page.large);
    },

    enterHistory() {
        histView.active = true;
        histView.frame = null;
        histView.time = serverNow();
        histView.timeText = '';
        histView.from = histView.time - DAY_MS;
        histView.to = histView.time;
        histView.intervals = [];
        this.showMode();
        askHistory('load', histView.time, null);
    },

    showMode() {
        for (const el of document.querySelectorAll('.in-history'))
            el.hidden = !histView.active;
        $('enter-history').hidden = histView.active;
        $('timeline').hidden = !histView.active;
        const el = $('shown-time');
        el.textContent = histView.active ? `История: ${histView.timeText || '…'}` : 'Текущие данные';
        el.classList.toggle('in-past', histView.active);
        if (histView.active && histView.time > 0 && document.activeElement !== $('pick-time'))
            $('pick-time').value = pickerText(histView.time);
        drawTimeline();
    },

    draw() {
        const view = page.large;
        if (!view)
            return;
        const source = view.source;
        const frame = histView.active ? histView.frame : source.frame;
        const status = histView.active ? null : planeStatusOf(source);
        const result = drawPlaneCanvas(view.canvas, source, frame, status, true);
        this.geometry = {rc: result.rc, frame};
        showValues($('large-max'), $('large-min'), frame, status ? status.greyed : false);
        drawTimeline();
    },

    readout(e) {
        const g = this.geometry;
        const el = $('readout');
        if (!g || !g.frame || !g.frame.cells) {
            el.textContent = '';
            return;
        }
        const r = e.target.getBoundingClientRect();
        const px = e.clientX - r.left - g.rc.x;
        const py = e.clientY - r.top - g.rc.y;
        const {cellsX: W, cellsY: H, dxMeters, dyMeters} = g.frame.header;
        if (px < 0 || py < 0 || px >= g.rc.w || py >= g.rc.h) {
            el.textContent = '';
            return;
        }
        const cx = Math.floor(px * W / g.rc.w);
        const cy = H - 1 - Math.floor(py * H / g.rc.h);
        const v = g.frame.cells[cy * W + cx];
        const where = `x ${((cx + 0.5) * dxMeters / W).toFixed(1)} м, y ${((cy + 0.5) * dyMeters / H).toFixed(1)} м`;
        el.textContent = `${v >= NO_MEASUREMENT ? `${signedText(v)}°C` : 'нет данных'}  ·  ${where}`;
    },

    zoom(bIn) {
        const span = histView.to - histView.from;
        const next = bIn ? Math.max(span / 2, MIN_SPAN_MS) : Math.min(span * 2, MAX_SPAN_MS);
        if (next === span)
            return;
        const from = histView.time - (histView.time - histView.from) * next / span;
        askHistory('load', null, {from, to: from + next});
    },

    timelineClick(e) {
        if (!histView.active || histView.to <= histView.from)
            return;
        const r = e.target.getBoundingClientRect();
        const f = (e.clientX - r.left - 1) / Math.max(1, r.width - 2);
        const t = histView.from + Math.min(1, Math.max(0, f)) * (histView.to - histView.from);
        askHistory('load', t, SHOWN);
    },
};

function wireLarge() {
    $('back').addEventListener('click', () => large.close());
    $('enter-history').addEventListener('click', () => large.enterHistory());
    $('live').addEventListener('click', () => large.leaveHistory());
    $('prev-image').addEventListener('click', () => askHistory('prev', null, SHOWN));
    $('next-image').addEventListener('click', () => askHistory('next', null, SHOWN));
    $('prev-alarm').addEventListener('click', () => askHistory('prevAlarm', null, SHOWN));
    $('next-alarm').addEventListener('click', () => askHistory('nextAlarm', null, SHOWN));
    $('zoom-in').addEventListener('click', () => large.zoom(true));
    $('zoom-out').addEventListener('click', () => large.zoom(false));
    $('go-time').addEventListener('click', () => {
        const t = parsePickedTime($('pick-time').value);
        if (t === null)
            $('history-note').textContent = 'время не задано';
        else
            askHistory('load', t, SHOWN);
    });
    $('timeline').addEventListener('click', (e) => large.timelineClick(e));
    $('large-canvas').addEventListener('mousemove', (e) => large.readout(e));
    $('large-canvas').addEventListener('mouseleave', () => { $('readout').textContent = ''; });
    document.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' && page.large)
            large.close();
    });
    resizeObserver.observe($('large-canvas'));
}

// ---- the socket -----------------------------------------------------------------------------------

function toLogin() { window.location.assign('/login.html'); }

async function checkSession() {
    try {
        const response = await fetch('/api/session', {credentials: 'same-origin'});
        if (response.status === 401)
            return toLogin();
        if (!response.ok)
            return;
        const session = await response.json();
        if (session.logins && !session.user)
            return toLogin();
        $('logout').hidden = !session.logins;
    } catch {
        // No web server now: the socket's retries say so.
    }
}

let retryMs = 250;

function connect() {
    const socket = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`);
    socket.binaryType = 'arraybuffer';
    let ping = 0;
    socket.addEventListener('open', () => {
        page.socketOpen = true;
        testHook.connected = true;
        ping = setInterval(() => socket.send('{"type":"ping"}'), 30000);
    });
    socket.addEventListener('message', (e) => {
        retryMs = 250;
        if (typeof e.data === 'string') {
            let msg;
            try {
                msg = JSON.parse(e.data);
            } catch {
                return;
            }
            if (msg.type === 'plant')
                buildPlant(msg);
            else if (msg.type === 'status')
                onStatus(msg);
            else if (msg.type === 'alarms')
                onAlarms(msg);
        } else {
            const frame = parseFrame(e.data);
            if (frame && frame.header.type === 'plane')
                onFrame(frame);
        }
    });
    socket.addEventListener('close', () => {
        clearInterval(ping);
        const bWasOpen = page.socketOpen;
        page.socketOpen = false;
        testHook.connected = false;
        const el = $('server-state');
        el.textContent = 'нет связи с веб-сервером, повторное подключение…';
        el.className = 'state state-noserver';
        if (bWasOpen)
            markAllDirty();
        checkSession();
        setTimeout(connect, retryMs);
        retryMs = Math.min(retryMs * 2, 5000);
    });
}

function tickClock() {
    const el = $('clock');
    el.textContent = page.status ? timeText(serverNow()) : '';
}

function start() {
    wireLarge();
    $('logout').addEventListener('click', async () => {
        try {
            await fetch('/api/logout', {method: 'POST', credentials: 'same-origin'});
        } finally {
            toLogin();
        }
    });
    $('journal-refresh').addEventListener('click', loadJournal);
    $('journal-panel').addEventListener('toggle', () => {
        if ($('journal-panel').open)
            loadJournal();
    });
    setInterval(tickClock, 1000);
    checkSession();
    connect();
}

start();
