// Zel Vora dashboard page: live figures from /api/stats, charts from /api/history.
// Everything shown comes from the server as data and goes into the page through textContent.
"use strict";

(function () {
    const STATS_EVERY_MS = 3000;
    // until the first figures arrive (the agent's first pass comes about a second after start)
    const STATS_FIRST_EVERY_MS = 250;
    const HISTORY_1H_EVERY_MS = 15000;
    const HISTORY_24H_EVERY_MS = 120000;
    const SPARK_SAMPLES = 40;

    const COLORS = {
        yellow: "#ffd60a", orange: "#ff9f0a", green: "#30d158",
        red: "#ff453a", cyan: "#64d2ff", blue: "#0a84ff",
    };
    const TONES = ["yellow", "orange", "green", "red", "cyan", "blue"];

    const $ = (id) => document.getElementById(id);
    const cpuTrail = [];
    const history = { "1h": null, "24h": null };

    function setText(id, text) {
        const el = $(id);
        if (el && el.textContent !== text) el.textContent = text;
    }

    function setTone(el, tone) {
        if (!el) return;
        for (const t of TONES) el.classList.toggle(t, t === tone);
    }

    function setBar(id, ratio, tone) {
        const el = $(id);
        if (!el) return;
        const r = Number.isFinite(ratio) ? Math.min(Math.max(ratio, 0), 1) : 0;
        el.style.width = (r * 100).toFixed(2) + "%";
        setTone(el, tone);
    }

    // a figure nobody measured arrives as null and is shown as a dash, never as 0
    const fix = (v, digits) => (Number.isFinite(v) ? v.toFixed(digits) : "\u2014");
    const text = (v) => (typeof v === "string" ? v : "\u2014");

    function formatMem(mb) {
        return mb >= 1024 ? fix(mb / 1024, 1) + "G" : fix(mb, 0) + "M";
    }

    function formatRate(bytesPerSec) {
        const v = Number.isFinite(bytesPerSec) ? Math.max(bytesPerSec, 0) : 0;
        if (v < 1024) return fix(v, 0) + " B/s";
        if (v < 1024 * 1024) return fix(v / 1024, 1) + " KB/s";
        if (v < 1024 * 1024 * 1024) return fix(v / (1024 * 1024), 1) + " MB/s";
        return fix(v / (1024 * 1024 * 1024), 2) + " GB/s";
    }

    function diskTone(freeGB) {
        if (freeGB < 20) return "red";
        if (freeGB < 50) return "orange";
        return "green";
    }

    function swapTone(usedGB) {
        if (usedGB >= 10) return "red";
        if (usedGB >= 5) return "orange";
        return "cyan";
    }

    function fillRows(tbodyId, rows) {
        const body = $(tbodyId);
        if (!body) return;
        const fresh = document.createDocumentFragment();
        if (!rows.length) {
            const tr = document.createElement("tr");
            const td = document.createElement("td");
            td.colSpan = 3;
            td.className = "empty";
            td.textContent = "Sin procesos";
            tr.appendChild(td);
            fresh.appendChild(tr);
        }
        for (const row of rows) {
            const tr = document.createElement("tr");
            const name = document.createElement("td");
            name.textContent = String(row.name);
            name.title = String(row.name);
            const cpu = document.createElement("td");
            cpu.className = "n " + (row.cpu > 25 ? "orange" : "secondary");
            cpu.textContent = fix(row.cpu, 1) + "%";
            const mem = document.createElement("td");
            mem.className = "n mem";
            mem.textContent = formatMem(row.memMB);
            tr.append(name, cpu, mem);
            fresh.appendChild(tr);
        }
        body.replaceChildren(fresh);
    }

    function showStats(stats) {
        const s = stats.snapshot;
        document.body.classList.toggle("stale", !stats.live);
        const status = $("status");
        status.classList.toggle("live", stats.live);
        status.classList.toggle("waiting", !stats.live);
        setText("status-text", stats.live ? "En vivo" : (stats.received ? "Datos sin actualizar" : "Esperando datos del agente…"));
        if (!stats.received) return;

        setText("uptime", text(s.uptime));
        setText("local-ip", text(s.localIP));

        setText("cpu-value", fix(s.cpuPercent, 1) + "%");
        setText("load-avg", text(s.loadAvg));
        if (stats.live && Number.isFinite(s.cpuPercent)) {
            cpuTrail.push(s.cpuPercent);
            while (cpuTrail.length > SPARK_SAMPLES) cpuTrail.shift();
            drawSpark($("cpu-spark"), cpuTrail, COLORS.yellow);
        }

        const ramRatio = s.ramTotalGB > 0 && Number.isFinite(s.ramUsedGB) ? s.ramUsedGB / s.ramTotalGB : NaN;
        setText("ram-value", fix(s.ramUsedGB, 1) + "/" + fix(s.ramTotalGB, 0) + "G");
        setText("ram-pct", fix(ramRatio * 100, 0) + "%");
        setBar("ram-bar", ramRatio, ramRatio > 0.85 ? "orange" : "blue");

        const swapT = swapTone(s.swapUsedGB);
        setText("swap-value", fix(s.swapUsedGB, 1) + " GB");
        setTone($("swap-value"), swapT);

        const diskT = diskTone(s.diskFreeGB);
        setText("disk-value", fix(s.diskFreeGB, 1) + "G");
        setTone($("disk-value"), diskT);
        setText("disk-total", fix(s.diskTotalGB, 0) + "G");
        setText("trash", text(s.trashText));
        setBar("disk-bar", s.diskUsedPct / 100, diskT);

        setText("net-rx", formatRate(stats.network.rxBytesPerSec));
        setText("net-tx", formatRate(stats.network.txBytesPerSec));

        const batT = s.batteryPct > 19 ? "green" : "red";
        setText("battery-value", fix(s.batteryPct, 0) + "%");
        setTone($("battery-value"), batT);
        setText("battery-state", text(s.batteryState));
        setBar("battery-bar", s.batteryPct / 100, batT);

        fillRows("top-cpu", s.topCPU || []);
        fillRows("top-ram", s.topRAM || []);

        if (stats.updated) {
            setText("updated", new Date(stats.updated * 1000).toLocaleTimeString("es-ES"));
        }
    }

    // -- drawing

    function prepareCanvas(canvas) {
        const ratio = window.devicePixelRatio || 1;
        const w = canvas.clientWidth;
        const h = canvas.clientHeight;
        if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
            canvas.width = Math.round(w * ratio);
            canvas.height = Math.round(h * ratio);
        }
        const ctx = canvas.getContext("2d");
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, w, h);
        return { ctx, w, h };
    }

    function withAlpha(hex, alpha) {
        const n = parseInt(hex.slice(1), 16);
        return "rgba(" + (n >> 16) + "," + ((n >> 8) & 255) + "," + (n & 255) + "," + alpha + ")";
    }

    function drawSpark(canvas, values, color) {
        if (!canvas) return;
        const { ctx, w, h } = prepareCanvas(canvas);
        const n = values.length;
        if (n < 2) return;
        const pts = values.map((v, i) => [i / (n - 1) * w, h - Math.min(Math.max(v / 100, 0), 1) * (h - 4) - 2]);
        const grad = ctx.createLinearGradient(0, 0, 0, h);
        grad.addColorStop(0, withAlpha(color, 0.32));
        grad.addColorStop(1, withAlpha(color, 0.02));
        ctx.beginPath();
        ctx.moveTo(pts[0][0], h);
        for (const [x, y] of pts) ctx.lineTo(x, y);
        ctx.lineTo(pts[n - 1][0], h);
        ctx.closePath();
        ctx.fillStyle = grad;
        ctx.fill();
        ctx.beginPath();
        pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
        ctx.strokeStyle = color;
        ctx.lineWidth = 1.8;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.stroke();
    }

    function two(n) { return (n < 10 ? "0" : "") + n; }

    // Runs of points without holes: a gap longer than a few steps (agent or server not running)
    // breaks the line instead of bridging it.
    function segments(points, step) {
        const out = [];
        let cur = [];
        let last = null;
        for (const p of points) {
            if (last !== null && p.t - last > step * 2.5) {
                out.push(cur);
                cur = [];
            }
            cur.push(p);
            last = p.t;
        }
        if (cur.length) out.push(cur);
        return out;
    }

    function drawChart(canvas, data, tickEverySec) {
        if (!canvas) return;
        const { ctx, w, h } = prepareCanvas(canvas);
        const left = 34, right = 8, top = 8, bottom = 20;
        const pw = w - left - right, ph = h - top - bottom;
        const now = Date.now() / 1000;
        const from = data ? data.from : now - 3600;
        const to = data ? Math.max(data.to, from + 1) : now;
        const xOf = (t) => left + (t - from) / (to - from) * pw;
        const yOf = (v) => top + ph - Math.min(Math.max(v / 100, 0), 1) * ph;

        ctx.font = "10.5px system-ui, 'DejaVu Sans', sans-serif";
        ctx.textBaseline = "middle";
        ctx.lineWidth = 1;
        for (const v of [0, 25, 50, 75, 100]) {
            const y = Math.round(yOf(v)) + 0.5;
            ctx.strokeStyle = v === 0 ? "rgba(255,255,255,0.16)" : "rgba(255,255,255,0.06)";
            ctx.beginPath();
            ctx.moveTo(left, y);
            ctx.lineTo(left + pw, y);
            ctx.stroke();
            ctx.fillStyle = "rgba(235,235,245,0.45)";
            ctx.textAlign = "right";
            ctx.fillText(v + "%", left - 6, y);
        }
        ctx.textAlign = "center";
        ctx.textBaseline = "alphabetic";
        const firstTick = Math.ceil(from / tickEverySec) * tickEverySec;
        for (let t = firstTick; t <= to; t += tickEverySec) {
            const x = xOf(t);
            if (x < left + 14 || x > left + pw - 14) continue;
            const d = new Date(t * 1000);
            ctx.fillStyle = "rgba(235,235,245,0.45)";
            ctx.fillText(two(d.getHours()) + ":" + two(d.getMinutes()), x, h - 5);
            ctx.strokeStyle = "rgba(255,255,255,0.04)";
            ctx.beginPath();
            ctx.moveTo(Math.round(x) + 0.5, top);
            ctx.lineTo(Math.round(x) + 0.5, top + ph);
            ctx.stroke();
        }

        const points = data ? data.points : [];
        if (!points.length) {
            ctx.fillStyle = "rgba(235,235,245,0.5)";
            ctx.textAlign = "center";
            ctx.textBaseline = "middle";
            ctx.fillText("Sin historial todavía", left + pw / 2, top + ph / 2);
            return;
        }
        const runs = segments(points, data.step);
        for (const [key, color] of [["ram", COLORS.blue], ["cpu", COLORS.yellow]]) {
            const grad = ctx.createLinearGradient(0, top, 0, top + ph);
            grad.addColorStop(0, withAlpha(color, 0.26));
            grad.addColorStop(1, withAlpha(color, 0.01));
            for (const run of runs) {
                const xs = run.map((p) => xOf(p.t + data.step / 2));
                const ys = run.map((p) => yOf(p[key]));
                if (run.length === 1) {
                    ctx.fillStyle = color;
                    ctx.beginPath();
                    ctx.arc(xs[0], ys[0], 1.8, 0, Math.PI * 2);
                    ctx.fill();
                    continue;
                }
                ctx.beginPath();
                ctx.moveTo(xs[0], top + ph);
                for (let i = 0; i < run.length; i++) ctx.lineTo(xs[i], ys[i]);
                ctx.lineTo(xs[xs.length - 1], top + ph);
                ctx.closePath();
                ctx.fillStyle = grad;
                ctx.fill();
                ctx.beginPath();
                for (let i = 0; i < run.length; i++) (i ? ctx.lineTo(xs[i], ys[i]) : ctx.moveTo(xs[i], ys[i]));
                ctx.strokeStyle = color;
                ctx.lineWidth = 1.6;
                ctx.lineJoin = "round";
                ctx.lineCap = "round";
                ctx.stroke();
            }
        }
    }

    function drawCharts() {
        drawChart($("chart-1h"), history["1h"], 600);
        drawChart($("chart-24h"), history["24h"], 4 * 3600);
    }

    // -- polling

    async function getJSON(url) {
        const response = await fetch(url, { cache: "no-store", credentials: "omit" });
        if (!response.ok) throw new Error(url + ": " + response.status);
        return response.json();
    }

    // whether the page has shown live figures yet; until then it asks far more often
    let sawLive = false;

    async function pollStats() {
        try {
            const stats = await getJSON("/api/stats");
            showStats(stats);
            if (stats.live) sawLive = true;
        } catch (e) {
            const status = $("status");
            status.classList.remove("live");
            status.classList.add("waiting");
            setText("status-text", "Servidor no disponible");
            document.body.classList.add("stale");
        }
    }

    async function pollHistory(range) {
        try {
            history[range] = await getJSON("/api/history?range=" + range);
        } catch (e) {
            return;  // the chart keeps what it showed
        }
        drawCharts();
    }

    function every(ms, fn) {
        fn();
        setInterval(fn, ms);
    }

    window.addEventListener("resize", () => {
        drawCharts();
        drawSpark($("cpu-spark"), cpuTrail, COLORS.yellow);
    });

    drawCharts();
    (async function statsLoop() {
        await pollStats();
        setTimeout(statsLoop, sawLive ? STATS_EVERY_MS : STATS_FIRST_EVERY_MS);
    })();
    every(HISTORY_1H_EVERY_MS, () => pollHistory("1h"));
    every(HISTORY_24H_EVERY_MS, () => pollHistory("24h"));
})();
