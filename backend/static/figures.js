// Zel Vora dashboard page, "Más cifras": per-processor load, temperatures, disk and network
// throughput per device, pressure stalls, memory available and swap size, from the "host" part of
// /api/stats, and the last hour of temperature and pressure from /api/history. Everything shown
// comes from the server as data and goes into the page through textContent.
"use strict";

(function () {
    const STATS_EVERY_MS = 3000;
    const HISTORY_EVERY_MS = 15000;
    const GIB = 1024 * 1024 * 1024;
    const COLORS = { orange: "#ff9f0a", red: "#ff453a", cyan: "#64d2ff", blue: "#0a84ff", green: "#30d158" };
    const DASH = "\u2014";

    const $ = (id) => document.getElementById(id);
    const fix = (v, digits) => (Number.isFinite(v) ? v.toFixed(digits) : DASH);

    function formatRate(bytesPerSec) {
        if (!Number.isFinite(bytesPerSec)) return DASH;
        const v = Math.max(bytesPerSec, 0);
        if (v < 1024) return fix(v, 0) + " B/s";
        if (v < 1024 * 1024) return fix(v / 1024, 1) + " KB/s";
        if (v < GIB) return fix(v / (1024 * 1024), 1) + " MB/s";
        return fix(v / GIB, 2) + " GB/s";
    }

    const percent = (ratio) => (Number.isFinite(ratio) ? fix(ratio * 100, 0) + "%" : DASH);

    function setText(id, text) {
        const el = $(id);
        if (el && el.textContent !== text) el.textContent = text;
    }

    function span(className, text) {
        const el = document.createElement("span");
        el.className = className;
        el.textContent = text;
        return el;
    }

    // one line of a list: a name, then the figures; an optional bar below (0 to 1)
    function line(name, figures, ratio, tone) {
        const row = document.createElement("div");
        row.className = "fig-row";
        const head = document.createElement("div");
        head.className = "fig-line";
        const label = span("fig-name secondary", name);
        label.title = name;
        head.appendChild(label);
        for (const [text, className] of figures) head.appendChild(span("num " + (className || ""), text));
        row.appendChild(head);
        if (ratio !== undefined) {
            const bar = document.createElement("div");
            bar.className = "bar thin";
            const fill = document.createElement("div");
            fill.className = "fill " + (tone || "blue");
            const r = Number.isFinite(ratio) ? Math.min(Math.max(ratio, 0), 1) : 0;
            fill.style.width = (r * 100).toFixed(2) + "%";
            bar.appendChild(fill);
            row.appendChild(bar);
        }
        return row;
    }

    function fill(id, rows, emptyText) {
        const box = $(id);
        if (!box) return;
        if (!rows.length) {
            box.replaceChildren(span("fig-empty secondary", emptyText));
            return;
        }
        box.replaceChildren(...rows);
    }

    function temperatureTone(celsius, critical) {
        const limit = Number.isFinite(critical) ? critical : 95;
        if (celsius >= limit - 5) return "red";
        if (celsius >= limit - 20) return "orange";
        return "green";
    }

    function showHost(host) {
        document.body.classList.toggle("no-host-figures", !host);
        if (!host) {
            for (const id of ["fig-cores", "fig-temps", "fig-disks", "fig-net", "fig-psi"]) {
                fill(id, [], "Sin datos del agente");
            }
            setText("fig-mem-avail", DASH);
            setText("fig-swap-total", DASH);
            setText("fig-temp-max", DASH);
            return;
        }
        fill("fig-cores", host.cores.map((c) => {
            const tone = c.busy > 0.85 ? "red" : c.busy > 0.6 ? "orange" : "yellow";
            return line("CPU " + c.cpu, [[percent(c.busy)]], c.busy, tone);
        }), "Sin datos");

        const temps = host.temperatures.map((t) => ({
            name: t.chip + " · " + (t.label || t.sensor), celsius: t.celsius, critical: t.criticalCelsius,
        })).concat(host.thermalZones.map((z) => ({ name: z.type || z.zone, celsius: z.celsius, critical: null })));
        temps.sort((a, b) => b.celsius - a.celsius);
        fill("fig-temps", temps.map((t) => {
            const tone = temperatureTone(t.celsius, t.critical);
            const limit = Number.isFinite(t.critical) ? [["/ " + fix(t.critical, 0) + " °C", "secondary"]] : [];
            return line(t.name, [[fix(t.celsius, 1) + " °C", tone]].concat(limit));
        }), "Sin sensores");
        setText("fig-temp-max", temps.length ? fix(temps[0].celsius, 0) + " °C" : DASH);

        fill("fig-disks", host.disks.map((d) => line(d.device, [
            ["↓ " + formatRate(d.readBytesPerSec), "green"], ["↑ " + formatRate(d.writtenBytesPerSec), "blue"],
        ], d.busy, d.busy > 0.8 ? "orange" : "cyan")), "Sin discos");

        fill("fig-net", host.network.map((n) => line(n.device, [
            ["↓ " + formatRate(n.rxBytesPerSec), "green"], ["↑ " + formatRate(n.txBytesPerSec), "blue"],
        ])), "Sin interfaces");

        const names = { cpu: "CPU", memory: "Memoria", io: "E/S" };
        fill("fig-psi", Object.keys(names).filter((r) => host.pressure[r]).map((r) => {
            const p = host.pressure[r];
            const figures = [[percent(p.some), p.some > 0.1 ? "orange" : ""]];
            if (Number.isFinite(p.full)) figures.push(["total " + percent(p.full), "secondary"]);
            return line(names[r], figures, p.some, p.some > 0.1 ? "orange" : "cyan");
        }), "Sin datos de presión");

        setText("fig-mem-avail", Number.isFinite(host.memoryAvailableBytes) ? fix(host.memoryAvailableBytes / GIB, 1) + " GB" : DASH);
        setText("fig-swap-total", Number.isFinite(host.swapTotalBytes) ? fix(host.swapTotalBytes / GIB, 1) + " GB" : DASH);
    }

    // -- the hour of temperature (left scale, °C) and memory pressure (right scale, %)

    function drawChart(data) {
        const canvas = $("fig-chart");
        if (!canvas || !data) return;
        const ratio = window.devicePixelRatio || 1;
        const w = canvas.clientWidth, h = canvas.clientHeight;
        if (!w || !h) return;
        canvas.width = Math.round(w * ratio);
        canvas.height = Math.round(h * ratio);
        const ctx = canvas.getContext("2d");
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, w, h);
        const left = 34, right = 34, top = 8, bottom = 18;
        const pw = w - left - right, ph = h - top - bottom;
        const t0 = data.from, t1 = data.to;
        const x = (t) => left + ((t - t0) / (t1 - t0)) * pw;

        ctx.strokeStyle = "rgba(255,255,255,0.08)";
        ctx.fillStyle = "rgba(235,235,245,0.6)";
        ctx.font = "10px system-ui, sans-serif";
        ctx.lineWidth = 1;
        for (let i = 0; i <= 4; i++) {
            const yy = top + (ph * i) / 4;
            ctx.beginPath();
            ctx.moveTo(left, yy);
            ctx.lineTo(left + pw, yy);
            ctx.stroke();
            ctx.textAlign = "right";
            ctx.fillText(String(100 - i * 25) + "°", left - 4, yy + 3);
            ctx.textAlign = "left";
            ctx.fillText(String(100 - i * 25) + "%", left + pw + 4, yy + 3);
        }

        function series(key, color) {
            ctx.strokeStyle = color;
            ctx.lineWidth = 1.6;
            ctx.beginPath();
            let drawing = false, prev = null;
            for (const p of data.points) {
                const v = p[key];
                // a gap in the history (a pause, the server off) is not bridged
                if (!Number.isFinite(v) || (prev !== null && p.t - prev > data.step * 2.5)) drawing = false;
                if (Number.isFinite(v)) {
                    const px = x(p.t), py = top + ph * (1 - Math.min(Math.max(v, 0), 100) / 100);
                    if (drawing) ctx.lineTo(px, py); else ctx.moveTo(px, py);
                    drawing = true;
                    prev = p.t;
                }
            }
            ctx.stroke();
        }
        series("temp", COLORS.orange);
        series("psi_mem", COLORS.cyan);
        series("psi_io", COLORS.blue);
    }

    // -- polling

    let lastHistory = null;

    async function getJSON(url) {
        const response = await fetch(url, { cache: "no-store", credentials: "omit" });
        if (!response.ok) throw new Error(url + ": " + response.status);
        return response.json();
    }

    async function pollStats() {
        try {
            const stats = await getJSON("/api/stats");
            showHost(stats.live ? stats.host : null);
        } catch (e) {
            showHost(null);
        }
    }

    async function pollHistory() {
        try {
            lastHistory = await getJSON("/api/history?range=1h");
            drawChart(lastHistory);
        } catch (e) {
            // the last chart stays; the next poll tries again
        }
    }

    function every(ms, fn) {
        fn();
        setInterval(() => { if (!document.hidden) fn(); }, ms);
    }

    document.addEventListener("DOMContentLoaded", () => {
        every(STATS_EVERY_MS, pollStats);
        every(HISTORY_EVERY_MS, pollHistory);
        window.addEventListener("resize", () => drawChart(lastHistory));
    });
})();
