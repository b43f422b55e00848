"""Compiles examples/wet_grass.vemra, feeds its two signals and prints every target's value."""
import pathlib

import vemra

model_text = (pathlib.Path(__file__).parent / "wet_grass.vemra").read_text()
model = vemra.Vemra.compile(model_text)
circuit = model.get_reactive_circuit()

# Leaves in declaration order: rain, -rain, sprinkler, -sprinkler, then the
# rule's cause leaves. A source's leaf and its complement move together.
RAIN, NOT_RAIN, SPRINKLER, NOT_SPRINKLER = 0, 1, 2, 3


def observe(rain, sprinkler, timestamp):
    circuit.update_leaf(RAIN, [rain], timestamp)
    circuit.update_leaf(NOT_RAIN, [1.0 - rain], timestamp)
    circuit.update_leaf(SPRINKLER, [sprinkler], timestamp)
    circuit.update_leaf(NOT_SPRINKLER, [1.0 - sprinkler], timestamp)


for step, (rain, sprinkler) in enumerate([(0.5, 0.0), (0.5, 1.0), (0.1, 0.0)]):
    observe(rain, sprinkler, float(step))
    values = circuit.update()   # only the targets that changed
    shown = ", ".join(f"{target} = {value[0]:.3f}" for target, value in sorted(values.items()))
    print(f"rain {rain:.1f}, sprinkler {sprinkler:.0f}: {shown}")
