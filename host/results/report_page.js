// Draws the report's charts with the chart library inlined before this
// script. Every figure, tick and label comes ready made in the page's data
// (the host's one formatter wrote them): this script only places them. When
// it is done it leaves what it drew in a JSON element, #report-state, for a
// browser test to read: each chart's points inside its plot area and the
// pixels it painted, and every script error the page met.
(function() {
'use strict';
const errors = window.reportErrors || [];
const drawn = [];

// The data arrives as JSON text in an element, never as markup or code.
const data = JSON.parse(document.getElementById('report-data').textContent);

function axis(a) {
    return {
        type: a.log ? 'logarithmic' : 'linear',
        min: a.min,
        max: a.max,
        title: {display: true, text: a.title},
        grid: {color: '#e6e6e6'},
        // The ticks the host placed, and only those.
        afterBuildTicks: function(scale) {
            scale.ticks = a.ticks.map(function(t) {
                return {value: t[0]};
            });
        },
        ticks: {
            autoSkip: false,
            maxRotation: 0,
            callback: function(value, index) {
                return a.ticks[index] ? a.ticks[index][1] : '';
            }
        }
    };
}

function dataset(line) {
    const d = {
        label: line.label,
        data: line.points.map(function(p) {
            return {x: p[0], y: p[1]};
        }),
        tips: line.tips,
        borderColor: line.color,
        backgroundColor: line.color,
        borderWidth: 2,
        pointRadius: 0,
        pointHitRadius: 6,
        showLine: true,
        spanGaps: false
    };
    switch (line.style) {
        case 'seconds':
            d.pointRadius = 2;
            break;
        case 'dashed':
            d.borderDash = [6, 4];
            break;
        case 'points':
            d.pointRadius = 4;
            break;
        case 'rings':
            d.showLine = false;
            d.pointRadius = 10;
            d.backgroundColor = 'rgba(0,0,0,0)';
            d.borderWidth = 2;
            break;
        case 'marker':
            d.showLine = false;
            d.pointStyle = 'crossRot';
            d.pointRadius = 10;
            d.borderWidth = 3;
            break;
    }
    return d;
}

// Spans shaded behind the lines (the warm-up) and marks standing up from the axis (stage starts).
const spans = {
    id: 'spans',
    beforeDatasetsDraw: function(chart, args, options) {
        const ctx = chart.ctx, area = chart.chartArea, x = chart.scales.x;
        ctx.save();
        ctx.fillStyle = '#ececec';
        ctx.textAlign = 'center';
        (options.shaded || []).forEach(function(s) {
            const from = Math.max(x.getPixelForValue(s[0]), area.left);
            const to = Math.min(x.getPixelForValue(s[1]), area.right);
            ctx.fillRect(from, area.top, to - from, area.bottom - area.top);
            ctx.fillStyle = '#666';
            ctx.fillText(options.shadedLabel || '', (from + to) / 2, area.top + 12);
            ctx.fillStyle = '#ececec';
        });
        ctx.strokeStyle = '#999';
        ctx.fillStyle = '#555';
        ctx.textAlign = 'left';
        ctx.setLineDash([2, 3]);
        (options.marks || []).forEach(function(m) {
            const at = x.getPixelForValue(m[0]);
            ctx.beginPath();
            ctx.moveTo(at, area.top);
            ctx.lineTo(at, area.bottom);
            ctx.stroke();
            ctx.fillText(m[1], at + 3, area.top + 10);
        });
        ctx.restore();
    }
};

function painted(canvas) {
    const ctx = canvas.getContext('2d');
    const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 3; i < pixels.length; i += 4)
        if (pixels[i] !== 0) ++count;
    return count;
}

// Points of each dataset that landed inside the plot area.
function inside(chart) {
    const area = chart.chartArea;
    return chart.data.datasets.map(function(d, i) {
        return chart.getDatasetMeta(i)
            .data
            .filter(function(p) {
                return isFinite(p.x) && isFinite(p.y) && p.x >= area.left - 1 && p.x <= area.right + 1 &&
                    p.y >= area.top - 1 && p.y <= area.bottom + 1;
            })
            .length;
    });
}

data.charts.forEach(function(c) {
    try {
        const canvas = document.getElementById(c.id);
        const chart = new Chart(canvas, {
            type: 'line',
            data: {datasets: c.lines.map(dataset)},
            options: {
                animation: false,
                responsive: true,
                maintainAspectRatio: false,
                parsing: false,
                normalized: true,
                interaction: {mode: 'nearest', intersect: false},
                scales: {x: axis(c.x), y: axis(c.y)},
                plugins: {
                    title: {display: true, text: c.title},
                    legend: {position: 'bottom', labels: {boxWidth: 24, boxHeight: 2, font: {size: 11}}},
                    tooltip: {
                        callbacks: {
                            label: function(item) {
                                const tips = item.dataset.tips || [];
                                return item.dataset.label + ': ' + (tips[item.dataIndex] || '');
                            }
                        }
                    },
                    spans: {shaded: c.shaded, shadedLabel: c.shadedLabel, marks: c.marks}
                }
            },
            plugins: [spans]
        });
        drawn.push({id: c.id, datasets: c.lines.length, inside: inside(chart), painted: painted(canvas)});
    } catch (e) {
        errors.push(c.id + ': ' + (e && e.message ? e.message : String(e)));
    }
});

const state = document.createElement('script');
state.type = 'application/json';
state.id = 'report-state';
state.textContent = JSON.stringify({
    charts: drawn,
    canvases: document.querySelectorAll('canvas').length,
    errors: errors,
    fetched: performance.getEntriesByType('resource').length
});
document.body.appendChild(state);
})();
