# make run   builds and starts vesko-sleep
# make test  builds and runs every test

.PHONY: run test setup build

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

setup:
	bash scripts/setup.sh

build:
	cmake -S . -B build -G Ninja
	cmake --build build
